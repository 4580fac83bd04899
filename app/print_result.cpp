#include <cstdio>

#include "app/result.h"

void print_result(const Result& r) {
    fwrite(r.text.data(), 1, r.text.size(), stdout);
    fflush(stdout);
    for (const std::string& e : r.errors) fprintf(stderr, "%s\n", e.c_str());
    fflush(stderr);
}
