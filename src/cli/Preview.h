#pragma once

// The window of a package as its players will see it, without a bundle:
// started from a private folder that holds a copy of the window under the
// package's name and the package beside it, so that nothing of the
// author's is written to.

#include "Arguments.h"

extern const char* const PreviewUsage;

int preview(const Arguments& args);
