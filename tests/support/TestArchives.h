#pragma once

// Tests write their archives with the program's own writer.
#include "MpqWriter.h"

namespace testsupport {
using tovrane::listOf;
using tovrane::MpqEntry;
using tovrane::MpqLayout;
using tovrane::writeMpq;
} // namespace testsupport
