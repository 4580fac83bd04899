#include <cstdio>
#include <cstdlib>

#include "tests/xlib_diff/xlib_diff_platform.h"

namespace {

bool g_expect = false;

// A refused XGetImage arrives here as a protocol error; any other error is a fault.
int on_error(Display*, XErrorEvent* e) {
    if (g_expect) return 0;
    std::fprintf(stderr, "xlib_diff: X error %d on request %d\n", e->error_code, e->request_code);
    std::exit(1);
}

}  // namespace

void diff_platform_init(Display*) { XSetErrorHandler(on_error); }

void diff_expect_errors(bool on) { g_expect = on; }
