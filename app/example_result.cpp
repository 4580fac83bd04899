/*
 * Fixed report text that --logic mock prints; no tree is read.
 */
#include "app/result.h"

Result example_result() {
    Result r;
    r.text =
        "wrote example/MANIFEST.sha256 (2 files)\n"
        "verify: 2 OK, 0 CHANGED, 0 MISSING (see EXTRA lines above)\n"
        "example manifest of a 2-file tree\n";
    return r;
}
