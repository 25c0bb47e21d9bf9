#pragma once

// The commands that take recorded runs back out of a target, list them, and
// forget the ones that no longer match it.

#include "Arguments.h"
#include "RunPlan.h"

#include <string>
#include <vector>

extern const char* const UndoUsage;
extern const char* const HistoryUsage;
extern const char* const ForgetUsage;

int undo(const Arguments& args);
int history(const Arguments& args);
int forget(const Arguments& args);

// For a dry run: the entries of the plan that an earlier recorded run
// installed, each with the newest run that did.
void printConflicts(const std::string& target, const std::vector<tovrane::PlannedEntry>& plan);
