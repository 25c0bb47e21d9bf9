#include "StormRegistry.h"

namespace sfmpq {

Registry& registry()
{
    static Registry instance;
    return instance;
}

} // namespace sfmpq
