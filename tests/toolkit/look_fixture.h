#pragma once
// Puts the process-wide look back to its initial state around each test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/themes.h"
#include "toolkit/look.h"
#include "toolkit/style.h"
#include "toolkit/widget.h"

class LookTest : public testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset() {
        xf::design_ref() = xf::Design{};
        unsetenv("PAVO_ROUNDED");
        pv_theme_active_ref() = nullptr;
    }
    // The card look as a theme switches it on.
    static void rounded_on() { xf::design_ref().enabled = true; }
};

// A font record with only the measures that font_height reads.
inline XFontStruct fake_font(int ascent, int descent) {
    XFontStruct f{};
    f.ascent = ascent;
    f.descent = descent;
    return f;
}
