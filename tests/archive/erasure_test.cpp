// The erasure code across slices: the field's row path against its
// reference, and recovery of every pattern of losses the parity allows.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kvarn/erasure.h"
#include "kvarn/gf256.h"
#include "tests/archive/random_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Gf256, FieldLaws) {
    // Starts at 1 because zero has no inverse.
    for (int a = 1; a < 256; a++) {
        EXPECT_EQ(gf256::mul(uint8_t(a), gf256::inv(uint8_t(a))), 1) << a;
        EXPECT_EQ(gf256::mul(uint8_t(a), 0), 0);
        EXPECT_EQ(gf256::mul(uint8_t(a), 1), a);
    }
    // Distributive over XOR, on a sample of triples.
    std::mt19937 rng(1);
    for (int i = 0; i < 20000; i++) {
        const uint8_t a = uint8_t(rng()), b = uint8_t(rng()), c = uint8_t(rng());
        EXPECT_EQ(gf256::mul(a, uint8_t(b ^ c)), gf256::mul(a, b) ^ gf256::mul(a, c));
        EXPECT_EQ(gf256::mul(a, gf256::mul(b, c)), gf256::mul(gf256::mul(a, b), c));
    }
}

TEST(Gf256, RowPathGivesTheReferenceBytes) {
    std::mt19937 rng(2);
    for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(7), size_t(4096)}) {
        const Bytes src = random_bytes(n, rng);
        for (int c : {0, 1, 2, 0x53, 0xff}) {
            // The target starts with random bytes, not zeros, so a path that overwrites instead of
            // adding shows up. Both versions get the same start.
            Bytes a = random_bytes(n, rng), b = a;
            gf256::mul_add(uint8_t(c), src.data(), a.data(), n);
            gf256::mul_add_reference(uint8_t(c), src.data(), b.data(), n);
            EXPECT_EQ(a, b) << "n " << n << " c " << c;
        }
    }
}

// One group of k data slices and m parity slices, len bytes each. The constructor computes the
// parity once; lose_and_recover damages copies, so one Group serves many patterns of losses.
struct Group {
    int k, m;
    size_t len;
    std::vector<Bytes> data, parity;
    Group(int k_, int m_, size_t len_, std::mt19937& rng) : k(k_), m(m_), len(len_) {
        for (int j = 0; j < k; j++) data.push_back(random_bytes(len, rng));
        // add_to_parity adds one data slice at a time into the rows, so they must start at zero
        // and each slice must go in once, under its own index j.
        parity.assign(size_t(m), Bytes(len, 0));
        std::vector<uint8_t*> rows;
        for (auto& p : parity) rows.push_back(p.data());
        for (int j = 0; j < k; j++) erasure::add_to_parity(data[size_t(j)].data(), j, len, m, rows.data());
    }
    // Loses the slices whose bits are set (data first, then parity); true when all came back.
    bool lose_and_recover(const std::vector<bool>& lost) {
        std::vector<Bytes> d = data;
        std::vector<uint8_t*> dp;
        std::vector<const uint8_t*> pp;
        // Plain arrays, because recover takes pointers to bool and a std::vector<bool> cannot give
        // one.
        std::unique_ptr<bool[]> ld(new bool[size_t(k)]), lp(new bool[size_t(m)]);
        for (int j = 0; j < k; j++) {
            ld[size_t(j)] = lost[size_t(j)];
            // The fill makes a lost slice differ from its original, so a recovery that reads it or
            // leaves it as it is fails the comparison.
            if (ld[size_t(j)]) d[size_t(j)].assign(len, 0xEE);
            dp.push_back(d[size_t(j)].data());
        }
        std::vector<Bytes> p = parity;
        for (int i = 0; i < m; i++) {
            lp[size_t(i)] = lost[size_t(k + i)];
            if (lp[size_t(i)]) p[size_t(i)].assign(len, 0xEE);
            pp.push_back(p[size_t(i)].data());
        }
        // Taken with the fill in place: a refusal must leave even the lost slices untouched.
        const std::vector<Bytes> before = d;
        if (!erasure::recover(k, m, len, dp.data(), ld.get(), pp.data(), lp.get())) {
            EXPECT_EQ(d, before) << "a refused recovery changed slices";
            return false;
        }
        // Only data slices are compared, as recover gets the parity read-only and cannot restore
        // it.
        return d == data;
    }
};

TEST(Erasure, EveryPatternOfLossesWithinTheParity) {
    std::mt19937 rng(3);
    for (auto [k, m] : {std::pair{1, 1}, {3, 2}, {6, 3}, {5, 4}}) {
        Group g(k, m, 37, rng);
        const int n = k + m;
        for (unsigned mask = 0; mask < (1u << n); mask++) {
            std::vector<bool> lost(static_cast<size_t>(n));
            int count = 0;
            // The inner assignment stores bit b as the flag and also yields the 0 or 1 to add.
            for (int b = 0; b < n; b++) count += (lost[size_t(b)] = (mask >> b) & 1);
            int lost_data = 0;
            for (int j = 0; j < k; j++) lost_data += lost[size_t(j)];
            // Each lost data slice needs one surviving parity slice. With k 3, m 2 and mask 01011,
            // data 0 and 1 and parity 0 are lost: count is 3, lost_data 2, have_parity 2 - 1 = 1,
            // so recovery must refuse.
            const int have_parity = m - (count - lost_data);
            EXPECT_EQ(g.lose_and_recover(lost), lost_data <= have_parity) << "k " << k << " m " << m << " mask " << mask;
        }
    }
}

TEST(Erasure, LargestGroupsWithRandomLosses) {
    std::mt19937 rng(4);
    for (auto [k, m] : {std::pair{200, 2}, {200, 14}, {erasure::kMaxData, erasure::kMaxParity}}) {
        Group g(k, m, 64, rng);
        for (int trial = 0; trial < 20; trial++) {
            // Draws 0 to m + 1, so that some trials can go one past what the parity takes.
            const int lose = int(rng() % unsigned(m + 2));
            std::vector<bool> lost(static_cast<size_t>(k + m));
            // Draws may hit the same slice twice, which is why the losses are counted again from
            // the flags. All parity survives here, so m itself is the limit.
            for (int x = 0; x < lose; x++) lost[rng() % unsigned(k)] = true;
            int lost_data = 0;
            for (int j = 0; j < k; j++) lost_data += lost[size_t(j)];
            EXPECT_EQ(g.lose_and_recover(lost), lost_data <= m) << "k " << k << " m " << m << " lost " << lost_data;
        }
    }
}

}  // namespace
