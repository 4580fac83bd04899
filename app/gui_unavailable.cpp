#include <cstdio>

#include "app/gui.h"

// Builds without a display layer take the no-display path.
void gui_init_threads() {}

int gui_main() {
    fputs("treeseal: cannot open display\n", stderr);
    return 1;
}
