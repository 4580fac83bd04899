// The erasure code across slices: a group made from the input, slices lost
// as the input says, must come back exactly when no more data slices are
// lost than parity slices are left, and be left alone otherwise; parity that
// is not the group's (the input's own bytes) must not crash the decoder.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kvarn/erasure.h"

// Byte 0: data slices (1..64); byte 1: parity slices (1..kMaxParity); byte 2:
// slice length (1..32); then one byte per slice saying whether it is lost
// (bit 0) and whether its parity is taken from the input as it is (bit 1);
// then the data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
    if (size < 3) return -1;
    const int k = 1 + in[0] % 64, m = 1 + in[1] % erasure::kMaxParity;
    const size_t len = 1 + in[2] % 32;
    size_t at = 3;
    auto next = [&]() -> uint8_t { return at < size ? in[at++] : 0; };
    std::vector<uint8_t> flags(static_cast<size_t>(k + m));
    for (auto& f : flags) f = next();
    std::vector<std::vector<uint8_t>> data(static_cast<size_t>(k), std::vector<uint8_t>(len));
    for (auto& d : data)
        for (auto& x : d) x = next();
    std::vector<std::vector<uint8_t>> parity(static_cast<size_t>(m), std::vector<uint8_t>(len, 0));
    std::vector<uint8_t*> rows;
    for (auto& p : parity) rows.push_back(p.data());
    for (int j = 0; j < k; j++) erasure::add_to_parity(data[size_t(j)].data(), j, len, m, rows.data());
    bool forged = false;
    for (int i = 0; i < m; i++)
        if (flags[size_t(k + i)] & 2) {
            for (auto& x : parity[size_t(i)]) x = next();
            forged = true;
        }
    std::vector<std::vector<uint8_t>> work = data;
    std::vector<uint8_t*> dp;
    std::vector<const uint8_t*> pp;
    std::unique_ptr<bool[]> ld(new bool[size_t(k)]), lp(new bool[size_t(m)]);
    int lost = 0, have = 0;
    for (int j = 0; j < k; j++) {
        ld[size_t(j)] = flags[size_t(j)] & 1;
        if (ld[size_t(j)]) std::memset(work[size_t(j)].data(), 0xA5, len);
        lost += ld[size_t(j)];
        dp.push_back(work[size_t(j)].data());
    }
    for (int i = 0; i < m; i++) {
        lp[size_t(i)] = flags[size_t(k + i)] & 1;
        have += !lp[size_t(i)];
        pp.push_back(parity[size_t(i)].data());
    }
    const std::vector<std::vector<uint8_t>> before = work;
    const bool ok = erasure::recover(k, m, len, dp.data(), ld.get(), pp.data(), lp.get());
    if (ok != (lost <= have)) fuzz::finding(std::string("recover said ") + (ok ? "yes" : "no"));
    if (!ok && work != before) fuzz::finding("a refused recovery changed slices");
    if (ok && !forged && work != data) fuzz::finding("recovered slices differ from the originals");
    return 0;
}
