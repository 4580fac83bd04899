// Fitting captions, widths without a font, hit areas and the style manager.
#include <gtest/gtest.h>

#include "look_fixture.h"
#include "toolkit/fit_text.h"
#include "toolkit/render_cache.h"
#include "toolkit/shapes.h"

TEST(FitText, WithoutAFontEveryByteIsEightPixels) {
    const SStyle none;
    struct Case {
        const char* text;
        int avail;
        const char* fitted;
    } cases[] = {
        {"abcdefghij", 50, "abc..."},  // 48 pixels
        {"abcdefghij", 20, "ab"},      // no room for "..."
        {"abcdefghij", 80, "abcdefghij"},
        {"abcdefghij", 79, "abcdef..."},
        {"abcdefghij", 24, "..."},
        {"abcdefghij", 31, "..."},
        {"abcdefghij", 7, ""},
        {"abcdefghij", 0, ""},
        {"abcdefghij", -5, ""},
        {"", 10, ""},
        {"", 0, ""},
        {"x", 8, "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xf::fit_text(none, c.text, c.avail), c.fitted) << c.text << " in " << c.avail;
}

// Status and summary lines: the path gives up its middle, the words around it stay.
TEST(FitMiddle, ThePathShortensInItsMiddle) {
    const SStyle none;  // 8 pixels a byte
    const std::string missing = "treeseal: /one/two/three/four.txt: No such file or directory";
    const std::string progress = "create: 12 files, 3.0 MiB, 1.0 MiB/s  averyveryverylongword dir/sub/deeper/name.bin";
    struct Case {
        std::string text;
        int avail;  // in bytes of 8 pixels
        std::string starts, ends;  // kept whole around the "..."
    } cases[] = {
        {missing, 50, "treeseal: /one/", "r.txt: No such file or directory"},
        {missing, 49, "treeseal: /one/", ".txt: No such file or directory"},
        {missing, 40, "treeseal: ", ": No such file or directory"},
        // The word with a slash is shortened, not the longer plain one.
        {progress, 70, "create: 12 files, 3.0 MiB, 1.0 MiB/s  averyveryverylongword dir", ".bin"},
        // No slash: the longest word.
        {"verify: abcdefghijklmnopqrstuvwxyz done", 25, "verify: abcd", "wxyz done"},
    };
    for (const Case& c : cases) {
        const std::string got = xf::fit_middle(none, c.text, c.avail * 8);
        EXPECT_EQ(int(got.size()), c.avail) << got;  // as much as fits, no less
        const size_t dots = got.find("...");
        ASSERT_NE(dots, std::string::npos) << got;
        EXPECT_EQ(got.compare(0, c.starts.size(), c.starts), 0) << got;
        EXPECT_TRUE(got.size() >= c.ends.size() && got.compare(got.size() - c.ends.size(), c.ends.size(), c.ends) == 0)
            << got;
    }
    // What fits stays as it is; with the path gone to "..." and still too long, the end is cut.
    EXPECT_EQ(xf::fit_middle(none, "treeseal: a/b/c: No such file", 40 * 8), "treeseal: a/b/c: No such file");
    EXPECT_EQ(xf::fit_middle(none, "treeseal: /one/two/three: a reason that is long", 20 * 8), "treeseal: ... a r...");
    EXPECT_EQ(xf::fit_middle(none, "", 80), "");
    EXPECT_EQ(xf::fit_middle(none, "abc", 0), "");
}

// A cut never falls inside a character's bytes.
TEST(FitMiddle, CutsAtCharacterStarts) {
    const SStyle none;
    const std::string path = "x: /\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9/f";  // six 2-byte characters
    for (int avail = 6; avail <= int(path.size()); ++avail) {
        const std::string got = xf::fit_middle(none, path, avail * 8);
        const size_t dots = got.find("...");
        if (dots == std::string::npos) continue;
        for (size_t at : {dots, dots + 3}) {
            if (at < got.size()) {
                EXPECT_NE(static_cast<unsigned char>(got[at]) & 0xC0, 0x80) << got;
            }
        }
    }
}

TEST(TextWidth, NullFontCountsBytes) {
    EXPECT_EQ(xf::text_width_cached(nullptr, "abc"), 24);
    EXPECT_EQ(xf::text_width_cached(nullptr, ""), 0);
    EXPECT_EQ(xf::text_width_cached(nullptr, std::string("a\0b", 3)), 24);
}

class HitTest : public LookTest {};

TEST_F(HitTest, RoundedCornersAreCutOnlyWhileTheLookIsActive) {
    // A 170 by 34 button: radius lround(16 * 0.5) = 8.
    const int x1 = 20, y1 = 132, x2 = 190, y2 = 166;
    struct Case {
        int x, y;
        bool flat, rounded;
    } cases[] = {
        {20, 132, true, false},   // the exact corner
        {190, 166, true, false},
        {22, 134, true, false},   // (6, 6) from the centre (28, 140): 72 > 64
        {23, 135, true, true},    // (5, 5): 50
        {20, 140, true, true},    // on the left edge, level with the corner centre
        {105, 132, true, true},   // top edge, middle
        {105, 149, true, true},
        {19, 149, false, false},  // outside the closed rectangle
        {191, 149, false, false},
        {105, 167, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xf::rounded_hit(x1, y1, x2, y2, c.x, c.y), c.flat) << c.x << "," << c.y;
    rounded_on();
    for (const Case& c : cases)
        EXPECT_EQ(xf::rounded_hit(x1, y1, x2, y2, c.x, c.y), c.rounded) << c.x << "," << c.y;
    setenv("PAVO_ROUNDED", "off", 1);
    EXPECT_TRUE(xf::rounded_hit(x1, y1, x2, y2, 20, 132));
}

TEST_F(HitTest, RadiusFactorAndClamp) {
    EXPECT_EQ(xf::hit_radius(170, 34), 8);
    EXPECT_EQ(xf::hit_radius(720, 308), 18);  // large area: 1.1
    EXPECT_EQ(xf::hit_radius(300, 20), 10);   // wide: large factor, clamped to h / 2
    EXPECT_EQ(xf::hit_radius(10, 6), 3);
    EXPECT_EQ(xf::hit_radius(0, 0), 0);
    EXPECT_EQ(xf::hit_radius(-4, 10), 0);
    xf::design_ref().unit = 100;  // capped at 40
    EXPECT_EQ(xf::hit_radius(200, 80), 20);
    xf::design_ref().unit = -3;
    EXPECT_EQ(xf::hit_radius(200, 80), 0);
}

TEST_F(HitTest, ZeroRadiusKeepsTheWholeRectangle) {
    rounded_on();
    xf::design_ref().unit = 0;
    EXPECT_TRUE(xf::rounded_hit(0, 0, 50, 30, 0, 0));
}

class StyleManager : public LookTest {
protected:
    static SStyle named(const char* name, unsigned long bg) {
        SStyle s;
        s.name = name;
        s.bg_pixel = bg;
        s.has_rgb = true;
        return s;
    }
};

TEST_F(StyleManager, EmptyManagerGivesTheDefaultStyle) {
    SStyle_Manager m;
    for (const char* name : {"", "default", "nope"}) {
        SStyle s = m.resolve(name);
        EXPECT_EQ(s.bg_pixel, 0u);
        EXPECT_EQ(s.bg_alt_pixel, 0u);
        EXPECT_EQ(s.border_pixel, 0u);
        EXPECT_EQ(s.fg_pixel, 0u);
        EXPECT_FALSE(s.has_rgb);
        EXPECT_EQ(s.radius, 0);
        EXPECT_EQ(s.line_width, 1);
        EXPECT_EQ(s.font, nullptr);
        EXPECT_EQ(s.name, "");
    }
}

TEST_F(StyleManager, LookupAndFallback) {
    SStyle_Manager m;
    m.styles = {named("default", 1), named("dark", 2), named("dark", 3)};
    EXPECT_EQ(m.resolve("dark").bg_pixel, 2u);  // the first of two with one name
    EXPECT_EQ(m.resolve("Dark").bg_pixel, 1u);  // names are case-sensitive
    EXPECT_EQ(m.resolve("nope").bg_pixel, 1u);
    m.current = 1;
    EXPECT_EQ(m.resolve("").bg_pixel, 2u);
    EXPECT_EQ(m.resolve("nope").bg_pixel, 2u);
    for (int bad : {7, 3, -1}) {
        m.current = bad;
        EXPECT_EQ(m.resolve("nope").bg_pixel, 1u);
        EXPECT_EQ(m.current, 0);
    }
    m.current = 9;
    EXPECT_EQ(m.resolve("dark").bg_pixel, 2u);  // a match leaves current alone
    EXPECT_EQ(m.current, 9);
}

TEST_F(StyleManager, FontMeasures) {
    XFontStruct f13 = fake_font(11, 2), f30 = fake_font(24, 6), f60 = fake_font(50, 10);
    EXPECT_EQ(font_height(nullptr), 0);
    EXPECT_EQ(font_height(&f13), 13);
    EXPECT_EQ(text_inset(&f13), 2);  // look inactive
    rounded_on();
    EXPECT_EQ(text_inset(&f13), 14);      // lround(16 * 0.9)
    EXPECT_EQ(text_inset(nullptr), 14);
    EXPECT_EQ(text_inset(&f30), 27);      // lround(30 * 0.9)
    EXPECT_EQ(text_inset(&f60), 36);      // height capped at 40
    xf::design_ref().pad_scale = 0.01;
    EXPECT_EQ(text_inset(&f13), 2);       // at least 2
    setenv("PAVO_ROUNDED", "0", 1);
    xf::design_ref().pad_scale = 0.9;
    EXPECT_EQ(text_inset(&f13), 2);
}

TEST_F(StyleManager, TintAndShadeOfTheBackground) {
    Srgb t = xf::tint_of({225, 100, 0}), s = xf::shade_of({225, 100, 0});
    EXPECT_EQ(t.r, 227);  // 225 + 30 * 0.07 = 227.1
    EXPECT_EQ(t.g, 111);  // 100 + 155 * 0.07 = 110.85
    EXPECT_EQ(t.b, 18);   // 17.85
    EXPECT_EQ(s.r, 214);  // 225 - 11.25 = 213.75
    EXPECT_EQ(s.g, 95);
    EXPECT_EQ(s.b, 0);
}
