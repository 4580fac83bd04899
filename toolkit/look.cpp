/*
 * Keeps the look and render settings in function-local statics, set up on first use and mostly
 * handed out by reference, so a caller's change is seen everywhere.
 */
#include "toolkit/look.h"

#include <cstdlib>
#include <cstring>

namespace xf {

Design& design_ref() {
    static Design d;
    return d;
}

// An unset or unknown value gives 2, the retained mode.
static int mode_from_env() {
    const char* v = getenv("PAVO_RENDER_MODE");
    if (v && strcmp(v, "immediate") == 0) return 0;
    if (v && strcmp(v, "dirty") == 0) return 1;
    return 2;
}

int& render_mode_state() {
    static int mode = mode_from_env();
    return mode;
}

bool& prerender_state() {
    static bool on = false;
    return on;
}

// -1 means not yet asked; once decided, later changes to the variable have no effect.
bool no_cache() {
    static int decided = -1;
    if (decided < 0) {
        const char* v = getenv("PAVO_NO_CACHE");
        decided = v && (strcmp(v, "1") == 0 || strcmp(v, "on") == 0) ? 1 : 0;
    }
    return decided == 1;
}

}  // namespace xf

bool rounded_off_by_env() {
    const char* v = getenv("PAVO_ROUNDED");
    return v && (strcmp(v, "0") == 0 || strcmp(v, "off") == 0);
}

// Read on every call: the variable may switch the look off at any time.
bool rounded_active() { return xf::design_ref().enabled && !rounded_off_by_env(); }
