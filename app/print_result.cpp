/*
 * Flushes the text before the errors are written, so a shared terminal shows them in order.
 */
#include <cstdio>

#include "app/app_platform.h"
#include "app/result.h"

void print_result(const Result& r) {
    app_write(stdout, r.text);
    fflush(stdout);
    for (const std::string& e : r.errors) app_write(stderr, e + "\n");
    fflush(stderr);
}
