// The card image, computed on the client side without a display.
#include <gtest/gtest.h>

#include <cstdint>

#include "toolkit/card.h"

namespace {

xf::CardSpec card_spec(int w, int h, int radius, double shadow_alpha) {
    xf::CardSpec s;
    s.width = w;
    s.height = h;
    s.radius = radius;
    s.border = 1;
    s.shadow_offset = 6;
    s.shadow_blur = 16;
    s.shadow_alpha = shadow_alpha;
    s.top = {200, 100, 50};
    s.bottom = {100, 50, 25};
    s.border_color = {0, 0, 255};
    s.backdrop = {13, 17, 23};
    return s;
}

uint32_t at(const std::vector<uint32_t>& img, int w, int col, int row) {
    return img[(size_t)row * w + col];
}

int alpha(uint32_t p) { return (int)(p >> 24); }

}  // namespace

TEST(CardImage, MarginFollowsTheShadow) {
    struct Case {
        int offset, blur;
        double alpha;
        int margin;
    } cases[] = {
        {6, 16, 0.0, 2},    // no shadow
        {6, 16, -1.0, 2},   // negative opacity counts as none
        {6, 16, 0.45, 24},  // the dark tokens
        {-6, 16, 0.2, 24},  // offset taken by its size
        {0, 0, 0.2, 2},
    };
    for (const Case& c : cases) {
        xf::CardSpec s = card_spec(100, 34, 8, c.alpha);
        s.shadow_offset = c.offset;
        s.shadow_blur = c.blur;
        int w = 0, h = 0;
        std::vector<uint32_t> img = xf::render_card_rgba(s, w, h);
        EXPECT_EQ(xf::card_margin(s), c.margin);
        EXPECT_EQ(w, 100 + 2 * c.margin);
        EXPECT_EQ(h, 34 + 2 * c.margin);
        EXPECT_EQ(img.size(), (size_t)w * h);
        int ow = 0, oh = 0;
        EXPECT_EQ(xf::render_card(s, ow, oh).size(), img.size());
        EXPECT_EQ(ow, w);
        EXPECT_EQ(oh, h);
    }
}

TEST(CardImage, InteriorIsTheOpaqueGradient) {
    xf::CardSpec s = card_spec(100, 34, 8, 0.45);
    const int m = xf::card_margin(s);
    int w, h;
    std::vector<uint32_t> img = xf::render_card_rgba(s, w, h);
    // First and last card rows carry the end colours; the middle row is halfway.
    // Row py blends by py / 33: row 2 is (194, 97, 48), row 31 (106, 53, 27).
    EXPECT_EQ(at(img, w, m + 50, m + 2), 0xff000000u | (194 << 16 | 97 << 8 | 48));
    EXPECT_EQ(at(img, w, m + 50, m + 31), 0xff000000u | (106 << 16 | 53 << 8 | 27));
    // t = 16/33: lround(200 - 100 * 16/33) = 152
    EXPECT_EQ(at(img, w, m + 50, m + 16) & 0xff0000, 152u << 16);
}

TEST(CardImage, EdgesCornersAndShadow) {
    xf::CardSpec s = card_spec(100, 34, 8, 0.45);
    const int m = xf::card_margin(s);
    int w, h;
    std::vector<uint32_t> img = xf::render_card_rgba(s, w, h);
    // Far outside the shape and the shadow: fully transparent.
    EXPECT_EQ(at(img, w, 0, 0), 0u);
    EXPECT_EQ(at(img, w, w - 1, 0), 0u);
    // The top edge row is covered and half way to the border colour.
    EXPECT_EQ(at(img, w, m + 50, m), 0xff000000u | (100 << 16 | 50 << 8 | 153));
    // The row above it is uncovered: only the faint top of the blurred shadow.
    EXPECT_EQ(at(img, w, m + 50, m - 1), 3u << 24);
    // The lower corner pixel lies outside the rounded shape: shadow only, black.
    uint32_t corner = at(img, w, m, m + 33);
    EXPECT_EQ(corner & 0xffffff, 0u);
    EXPECT_GT(alpha(corner), 0);
    EXPECT_LT(alpha(corner), 255);
    // The shadow falls below the card, not above it.
    EXPECT_GT(alpha(at(img, w, m + 50, m + 34 + 3)), alpha(at(img, w, m + 50, m - 3)));
    // Left and right halves mirror each other.
    for (int row = 0; row < h; row += 5)
        for (int col = 0; col < w / 2; ++col)
            ASSERT_EQ(at(img, w, col, row), at(img, w, w - 1 - col, row)) << col << "," << row;
}

TEST(CardImage, NoShadowLeavesTheMarginClear) {
    xf::CardSpec s = card_spec(60, 20, 6, 0.0);
    int w, h;
    std::vector<uint32_t> img = xf::render_card_rgba(s, w, h);
    for (int col = 0; col < w; ++col) {
        EXPECT_EQ(at(img, w, col, 0), 0u);
        EXPECT_EQ(at(img, w, col, h - 1), 0u);
    }
}

TEST(CardImage, OpaqueVariantComposesOverTheBackdrop) {
    xf::CardSpec s = card_spec(100, 34, 8, 0.45);
    const int m = xf::card_margin(s);
    int w, h, ow, oh;
    std::vector<uint32_t> rgba = xf::render_card_rgba(s, w, h);
    std::vector<uint32_t> opaque = xf::render_card(s, ow, oh);
    EXPECT_EQ(at(opaque, w, 0, 0), (uint32_t)(13 << 16 | 17 << 8 | 23));
    for (uint32_t p : opaque) ASSERT_EQ(p >> 24, 0u);
    // Where the card covers fully both variants agree on the colour.
    EXPECT_EQ(at(opaque, w, m + 50, m + 16), at(rgba, w, m + 50, m + 16) & 0xffffff);
    // Under the shadow the backdrop is darker.
    uint32_t below = at(opaque, w, m + 50, m + 34 + 3);
    EXPECT_LT(below & 0xff, 23u);
}

TEST(CardImage, OneRowCardAndEmptySizes) {
    xf::CardSpec s = card_spec(10, 1, 0, 0.0);
    s.border = 0;
    int w, h;
    std::vector<uint32_t> img = xf::render_card_rgba(s, w, h);
    EXPECT_EQ(h, 5);
    // With one row the gradient stays at the top colour.
    EXPECT_EQ((at(img, w, 7, 2) >> 16) & 0xff, 200u);
    for (auto [cw, ch] : {std::pair{0, 10}, {10, 0}, {-5, 10}, {10, -3}}) {
        s.width = cw;
        s.height = ch;
        int ow = 7, oh = 7;
        EXPECT_TRUE(xf::render_card_rgba(s, ow, oh).empty());
        EXPECT_EQ(ow, 0);
        EXPECT_EQ(oh, 0);
        EXPECT_TRUE(xf::render_card(s, ow, oh).empty());
    }
}

TEST(CardImage, ColoursCountByTheirLowBits) {
    xf::CardSpec a = card_spec(40, 20, 5, 0.3), b = a;
    b.top = {200 + 256, 100 - 256, 50 + 512};
    int w, h;
    EXPECT_EQ(xf::render_card_rgba(a, w, h), xf::render_card_rgba(b, w, h));
}

TEST(CardKey, EqualityAndHashCoverEveryField) {
    const xf::CardSpec base = card_spec(100, 34, 8, 0.45);
    std::vector<xf::CardSpec> variants(11, base);
    variants[0].width++;
    variants[1].height++;
    variants[2].radius++;
    variants[3].border++;
    variants[4].shadow_offset++;
    variants[5].shadow_blur++;
    variants[6].shadow_alpha = 0.18;
    variants[7].top.g++;
    variants[8].bottom.b++;
    variants[9].border_color.r++;
    variants[10].backdrop.g++;
    xf::CardKeyHash hash;
    EXPECT_TRUE(base == card_spec(100, 34, 8, 0.45));
    EXPECT_EQ(hash(base), hash(card_spec(100, 34, 8, 0.45)));
    for (const xf::CardSpec& v : variants) {
        EXPECT_FALSE(base == v);
        EXPECT_NE(hash(base), hash(v));
    }
}
