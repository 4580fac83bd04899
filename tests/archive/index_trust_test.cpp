// An index that disagrees with its archive is not believed: the entries then
// come from the archive itself, and none that the index made up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <algorithm>
#include <string>
#include <vector>

#include "kvarn/commands.h"
#include "kvarn/format.h"
#include "kvarn/index.h"
#include "kvarn/reader.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes read_all(const fs::path& p) {
    // A file that cannot be opened reads as empty bytes; the caller gets no other sign.
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void write_all(const fs::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// What one reading of an archive gave: the paths in the order they came, how many times the reader
// reported damage, and what it said of the index.
struct Read {
    std::vector<std::string> paths;
    int damaged = 0;
    bool distrusted = false;
    std::string notes;
};

Read read_archive(const fs::path& arc) {
    Read out;
    kvarn::Reader r;
    std::string err;
    if (!r.open(arc.string(), err)) {
        // A failed open returns no paths; the reason goes into notes, which the test prints with
        // its failures.
        out.notes = "open: " + err;
        return out;
    }
    for (const std::string& n : r.notes()) out.notes += n + "\n";
    // Asked before the first entry is read, so the verdict on the index must be there once open
    // returns.
    out.distrusted = r.index_distrusted();
    kvarn::EntryHeader h;
    int got;
    // 1 is an entry and 2 a damaged place after which reading goes on. Any other result ends the
    // loop, and an error then shows as a list of paths that is too short.
    while ((got = r.next(h, err)) == 1 || got == 2) {
        if (got == 2) {
            out.damaged++;
            continue;
        }
        out.paths.push_back(h.path);
        // Moves past the entry's data, so that the next call starts at the following header.
        if (!r.skip_data(h, err)) break;
    }
    return out;
}

// SetUp makes a small real archive and keeps its bytes in raw_ and its true index in index_. A
// test changes a copy of that index, and forge writes it behind the unchanged entries, so that
// index and archive disagree in a known way.
class IndexTrust : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep runs at the same time apart; the removal below
        // clears what an earlier run may have left under the same name.
        dir_ = fs::temp_directory_path() / ("kvarn-index-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "src" / "t");
        // The payload holds a sound entry header; random bytes around it do not
        // shrink, so the files are stored as they are (and without parity).
        kvarn::EntryHeader fake;
        fake.path = "phantom";
        uint8_t raw[kvarn::kEntryHeaderSize];
        kvarn::encode_entry_header(fake, raw);
        // Header and path together, as an entry begins in an archive, so that a reader led to this
        // offset could take it for one.
        planted_.assign(raw, raw + sizeof raw);
        planted_.insert(planted_.end(), fake.path.begin(), fake.path.end());
        std::mt19937 rng(7);
        auto noise = [&](size_t n) {
            Bytes b(n);
            for (auto& x : b) x = uint8_t(rng());
            return b;
        };
        Bytes payload = noise(3000);
        // 1000 noise bytes come before the planted header and 2000 after it, so it lies well
        // inside the file's data.
        payload.insert(payload.begin() + 1000, planted_.begin(), planted_.end());
        write_all(dir_ / "src" / "t" / "a", noise(500));
        write_all(dir_ / "src" / "t" / "payload", payload);
        write_all(dir_ / "src" / "t" / "z", noise(700));
        kvarn::CreateOptions opt;
        opt.level = 0;
        opt.ecc = 0;
        opt.overwrite = true;
        opt.version = 5;  // an entry a file: the forgeries point between them
        ASSERT_EQ(kvarn::cmd_create((dir_ / "src" / "t").string(), (dir_ / "a.kvarn").string(), opt), 0);
        raw_ = read_all(dir_ / "a.kvarn");
        FILE* f = fopen((dir_ / "a.kvarn").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        uint64_t repaired = 0;
        kvarn::IndexFound found;
        // Must return 1: the forgeries start from this index, and end_at tells forge where to cut.
        ASSERT_EQ(kvarn::load_index(f, raw_.size(), index_, repaired, found), 1);
        fclose(f);
        ASSERT_EQ(index_.at.size(), 4u);  // t and its three files
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The archive up to its end record, then `end` for the end record and the index given.
    fs::path forge(const kvarn::Index& index, const Bytes* end = nullptr) {
        // Everything before the end record stays byte for byte, so the true entries can still be
        // read from the archive itself.
        Bytes b(raw_.begin(), raw_.begin() + long(index_.end_at));
        if (end)
            b.insert(b.end(), end->begin(), end->end());
        else
            b.insert(b.end(), raw_.begin() + long(index_.end_at), raw_.begin() + long(index_.end_at + kvarn::kEntryHeaderSize));
        // The index follows the end record directly, and encode_index is told that offset. A given
        // end record must therefore be kEntryHeaderSize bytes long, or the offset would be off.
        Bytes tail = kvarn::encode_index(index, index_.end_at + kvarn::kEntryHeaderSize, 0);
        b.insert(b.end(), tail.begin(), tail.end());
        const fs::path p = dir_ / "forged.kvarn";
        write_all(p, b);
        return p;
    }

    uint64_t planted_at() const {
        auto it = std::search(raw_.begin(), raw_.end(), planted_.begin(), planted_.end());
        // 0 can stand for "not found" because the planted bytes lie in a file's data, behind at
        // least one header.
        return it == raw_.end() ? 0 : uint64_t(it - raw_.begin());
    }

    fs::path dir_;
    Bytes raw_, planted_;
    kvarn::Index index_;
};

TEST_F(IndexTrust, ForgedIndexesAreNotBelieved) {
    const uint64_t planted = planted_at();
    ASSERT_NE(planted, 0u) << "the planted header is not stored whole";
    // The check of the planted header itself, so that the forged record agrees with the bytes it
    // points to and has to be caught by its position.
    const uint32_t planted_check = kvarn::header_crc(raw_.data() + planted);
    uint8_t more[kvarn::kEntryHeaderSize];
    // A well-formed end record with a wrong count: five, where the archive holds four entries.
    kvarn::encode_end_record(5, more);
    const Bytes counts_five(more, more + sizeof more);
    struct Case {
        const char* name;
        std::function<void(kvarn::Index&)> forge;
        const Bytes* end;
        const char* why;  // empty: the index is believed
    } cases[] = {
        {"as written", [](kvarn::Index&) {}, nullptr, ""},
        {"no entries", [](kvarn::Index& x) { x.at.clear(), x.check.clear(); }, nullptr, "belong to no entry it records"},
        {"an entry left out",
         [](kvarn::Index& x) { x.at.erase(x.at.begin() + 2), x.check.erase(x.check.begin() + 2); }, nullptr,
         "belong to no entry it records"},
        {"an entry inside a file's data",
         [&](kvarn::Index& x) { x.at[3] = planted, x.check[3] = planted_check; }, nullptr, "entries overlap at offset"},
        {"an entry added inside a file's data",
         [&](kvarn::Index& x) {
             // at and check run in parallel, so both change at the same place. Position 3 lies
             // between payload and z, which keeps the offsets ascending.
             x.at.insert(x.at.begin() + 3, planted);
             x.check.insert(x.check.begin() + 3, planted_check);
         },
         nullptr, "entries overlap at offset"},
        {"another header check", [](kvarn::Index& x) { x.check[1] ^= 1; }, nullptr, "is not the one it records"},
        {"the end record counts otherwise", [](kvarn::Index&) {}, &counts_five, "it records 4 entries, the end record 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that no forgery carries over into the next.
        kvarn::Index forged = index_;
        c.forge(forged);
        const Read got = read_archive(forge(forged, c.end));
        EXPECT_EQ(got.distrusted, *c.why != 0) << got.notes;
        // For the believed case why is empty, and an empty string is found in any text, so this
        // check passes there by itself.
        EXPECT_NE(got.notes.find(c.why), std::string::npos) << got.notes;
        if (*c.why) {
            EXPECT_NE(got.notes.find("index disagrees with the archive ("), std::string::npos) << got.notes;
        }
        // The same four paths are wanted in every case: entries the forged index drops must be
        // there, and "phantom" must not.
        const std::vector<std::string> want = {"t", "t/a", "t/payload", "t/z"};
        // The end record that counts five is not believed either, once the
        // index is not: reading stops there with the four entries read.
        EXPECT_EQ(got.paths, want) << got.notes;
        EXPECT_EQ(got.damaged, 0);
    }
}

}  // namespace
