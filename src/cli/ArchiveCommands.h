#pragma once

// The commands that look into any MPQ archive, package or not: list its
// entries, extract them, describe the archive and verify it.

#include "Arguments.h"

extern const char* const ListUsage;
extern const char* const ExtractUsage;
extern const char* const InfoUsage;
extern const char* const VerifyUsage;

int list(const Arguments& args);
int extract(const Arguments& args);
int info(const Arguments& args);
int verify(const Arguments& args);
