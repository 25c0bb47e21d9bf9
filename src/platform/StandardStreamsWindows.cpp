#include "StandardStreams.h"

namespace tovrane::platform {

void keepStandardStreamsTaken() {}

} // namespace tovrane::platform
