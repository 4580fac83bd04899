#pragma once
#include <string>

// Creates the parent directories of path, splitting only at "/"; "." and empty
// prefixes are skipped and failures ignored (a missing directory shows up when the file is opened).
void pv_make_parents(const std::string& path);
