#pragma once
#include <string>
#include <vector>

#include "app/result.h"

// Parses the console grammar and runs the command; never prints.
Result logic_run(const std::vector<std::string>& args);

// The text shown for wrong usage and before the options block of --help.
std::string console_usage_text();
