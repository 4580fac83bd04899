#pragma once
// The environment variables that tune create and verify: TREESEAL_THREADS
// (hashing threads), TREESEAL_SHA256 and TREESEAL_BLAKE3 (the digests' kernels).
#include <string>
#include <vector>

// A whole decimal number of threads, 1 or more, that fits an int.
bool parse_thread_count(const char* text, int* out);

// One warning line for each variable set to a value that is not valid; such a
// value is not used, the default is. An empty value counts as unset.
std::vector<std::string> manifest_environment_warnings();
