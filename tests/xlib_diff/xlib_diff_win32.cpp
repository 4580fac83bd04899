#include "tests/xlib_diff/xlib_diff_platform.h"

// The layer reports failures as results, never as errors.
void diff_platform_init(Display*) {}

void diff_expect_errors(bool) {}
