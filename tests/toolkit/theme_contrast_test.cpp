// Every theme reads in both looks: each colour pair a widget draws, computed
// from the theme table and, in the card look, from both ends of the card's
// gradient (its tint at the top, its shade at the bottom).
#include <gtest/gtest.h>

#include <vector>

#include "look_fixture.h"
#include "toolkit/shapes.h"

namespace {

PvRgb rgb(Srgb c) { return {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)}; }
Srgb srgb(PvRgb c) { return {c.r, c.g, c.b}; }

// What a control of colour c shows under its text: the colour itself when
// flat; its gradient's two ends as a card.
std::vector<PvRgb> shown(PvRgb c, bool card) {
    if (!card) return {c};
    return {c, rgb(xf::tint_of(srgb(c))), rgb(xf::shade_of(srgb(c)))};
}

struct Pair {
    const char* what;
    PvRgb PvTheme::*ink;  // null: the selection's text
    PvRgb PvTheme::*under;
    bool gradient;  // drawn on a card in the card look
    double least;
};

const Pair kPairs[] = {
    {"view and entry text", &PvTheme::fg, &PvTheme::surface, true, 4.5},
    {"label, status and summary text", &PvTheme::fg, &PvTheme::bg, false, 4.5},
    {"button caption", &PvTheme::fg, &PvTheme::surface, true, 4.5},
    {"placeholder", &PvTheme::muted, &PvTheme::surface, true, 4.5},
    {"selected text", nullptr, &PvTheme::selection, false, 4.5},
    {"pressed caption", &PvTheme::fg, &PvTheme::border, true, 4.5},
    {"selection on the control", &PvTheme::selection, &PvTheme::surface, true, 3.0},
    {"focus ring on the control", &PvTheme::accent, &PvTheme::surface, true, 3.0},
};

class ThemeContrast : public LookTest {};

}  // namespace

TEST_F(ThemeContrast, EveryPairInEveryThemeAndLook) {
    for (const PvTheme& t : kPvThemes) {
        for (bool card : {false, true}) {
            reset();
            if (card) pv_apply_design(&t);
            ASSERT_EQ(xf::design_ref().enabled, card);
            for (const Pair& p : kPairs) {
                const PvRgb ink = p.ink ? t.*p.ink : pv_selected_text(t);
                for (PvRgb under : shown(t.*p.under, card && p.gradient)) {
                    const double ratio = pv_contrast(ink, under);
                    EXPECT_GE(ratio, p.least) << t.name << (card ? " card" : " flat") << ": " << p.what << " "
                                              << int(ink.r) << "," << int(ink.g) << "," << int(ink.b) << " on "
                                              << int(under.r) << "," << int(under.g) << "," << int(under.b);
                }
            }
        }
    }
}

TEST(Contrast, KnownRatios) {
    struct Case {
        PvRgb a, b;
        double ratio;
    } cases[] = {
        {{0, 0, 0}, {255, 255, 255}, 21.0},
        {{255, 255, 255}, {0, 0, 0}, 21.0},
        {{119, 119, 119}, {255, 255, 255}, 4.48},  // the grey just short of 4.5
        {{0, 43, 54}, {0, 43, 54}, 1.0},
        {{0x58, 0x6e, 0x75}, {0xee, 0xe8, 0xd5}, 4.39},  // solarized-light text on its surface before
    };
    for (const Case& c : cases) EXPECT_NEAR(pv_contrast(c.a, c.b), c.ratio, 0.01);
}

// The selection's text is whichever of the theme's text and background reads better on it.
TEST(Contrast, SelectedTextPicksTheBetterOfTextAndBackground) {
    for (const PvTheme& t : kPvThemes) {
        const PvRgb s = pv_selected_text(t);
        const double fg = pv_contrast(t.fg, t.selection), bg = pv_contrast(t.bg, t.selection);
        EXPECT_DOUBLE_EQ(pv_contrast(s, t.selection), std::max(fg, bg)) << t.name;
    }
}
