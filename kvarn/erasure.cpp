/*
 * Builds parity slices from data slices and rebuilds lost data slices from what survives.
 * add_to_parity is called once per data slice, in any order, since the sums are XORs. recover
 * takes the surviving data back out of as many parity rows as slices are lost, then solves the
 * remaining equations with the inverted coefficient matrix.
 */
#include "kvarn/erasure.h"

#include <cstring>

#include "kvarn/gf256.h"

namespace erasure {

// With row below kMaxParity and column below kMaxData, the two operands share no value, so the XOR
// is never 0 and has an inverse. Row 1, column 0 gives inv(1 ^ 32) = inv(33).
uint8_t coefficient(int row, int column) { return gf256::inv(uint8_t(row ^ (kMaxParity + column))); }

void add_to_parity(const uint8_t* slice, int j, size_t len, int m, uint8_t* const* parity) {
    for (int i = 0; i < m; i++) gf256::mul_add(coefficient(i, j), slice, parity[i], len);
}

namespace {

// Inverts the e x e matrix a (row-major) in place; Cauchy parts always invert.
bool invert(std::vector<uint8_t>& a, int e) {
    // Gauss-Jordan: b starts as the identity and takes every row step a takes, so it is the
    // inverse once a has become the identity.
    std::vector<uint8_t> b(size_t(e) * size_t(e), 0);
    for (int i = 0; i < e; i++) b[size_t(i * e + i)] = 1;
    for (int c = 0; c < e; c++) {
        int p = c;
        while (p < e && !a[size_t(p * e + c)]) p++;
        if (p == e) return false;
        if (p != c)
            for (int x = 0; x < e; x++) {
                std::swap(a[size_t(p * e + x)], a[size_t(c * e + x)]);
                std::swap(b[size_t(p * e + x)], b[size_t(c * e + x)]);
            }
        const uint8_t s = gf256::inv(a[size_t(c * e + c)]);
        for (int x = 0; x < e; x++) {
            a[size_t(c * e + x)] = gf256::mul(a[size_t(c * e + x)], s);
            b[size_t(c * e + x)] = gf256::mul(b[size_t(c * e + x)], s);
        }
        for (int r = 0; r < e; r++) {
            // f is a copy because the step x == c below turns its source into 0. Subtraction in
            // this field is XOR.
            const uint8_t f = a[size_t(r * e + c)];
            if (r == c || !f) continue;
            for (int x = 0; x < e; x++) {
                a[size_t(r * e + x)] ^= gf256::mul(f, a[size_t(c * e + x)]);
                b[size_t(r * e + x)] ^= gf256::mul(f, b[size_t(c * e + x)]);
            }
        }
    }
    a = b;
    return true;
}

}  // namespace

bool recover(int k, int m, size_t len, uint8_t* const* data, const bool* lost_data, const uint8_t* const* parity,
             const bool* lost_parity) {
    std::vector<int> lost, rows;
    for (int j = 0; j < k; j++)
        if (lost_data[j]) lost.push_back(j);
    if (lost.empty()) return true;
    // Takes the first surviving parity rows, one per lost slice: with slices 1 and 4 lost and
    // parity 0 missing, rows 1 and 2 serve.
    for (int i = 0; i < m && rows.size() < lost.size(); i++)
        if (!lost_parity[i]) rows.push_back(i);
    const int e = int(lost.size());
    if (int(rows.size()) < e) return false;
    // What each parity row used holds of the lost slices alone.
    std::vector<std::vector<uint8_t>> rest(static_cast<size_t>(e), std::vector<uint8_t>(len));
    for (int r = 0; r < e; r++) {
        std::memcpy(rest[size_t(r)].data(), parity[rows[size_t(r)]], len);
        for (int j = 0; j < k; j++)
            if (!lost_data[j]) gf256::mul_add(coefficient(rows[size_t(r)], j), data[j], rest[size_t(r)].data(), len);
    }
    std::vector<uint8_t> a(size_t(e) * size_t(e));
    for (int r = 0; r < e; r++)
        for (int c = 0; c < e; c++) a[size_t(r * e + c)] = coefficient(rows[size_t(r)], lost[size_t(c)]);
    if (!invert(a, e)) return false;
    for (int c = 0; c < e; c++) {
        uint8_t* out = data[lost[size_t(c)]];
        // Cleared first, since mul_add adds to what is there and the lost slice's buffer may hold
        // anything.
        std::memset(out, 0, len);
        for (int r = 0; r < e; r++) gf256::mul_add(a[size_t(c * e + r)], rest[size_t(r)].data(), out, len);
    }
    return true;
}

}  // namespace erasure
