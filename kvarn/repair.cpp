// kvarn -r: the archive rewritten with every block its parity repairs, the
// file header, end record and index written anew, then renamed into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kvarn/commands.h"
#include "kvarn/entry_pass.h"
#include "kvarn/format.h"
#include "kvarn/index.h"
#include "kvarn/reader.h"
#include "kvarn/run_directory.h"
#include "kvarn/recovery.h"
#include "kvarn/temp_files.h"

namespace kvarn {

namespace {

bool write_at(int fd, uint64_t at, const uint8_t* p, size_t n) {
    while (n) {
        const ssize_t w = pwrite(fd, p, n, off_t(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
        at += uint64_t(w);
    }
    return true;
}

bool read_at(int fd, uint64_t at, size_t n, std::vector<uint8_t>& out) {
    out.assign(n, 0);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, out.data() + got, n - got, off_t(at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

bool copy_all(int from, int to) {
    std::vector<uint8_t> buf(1 << 20);
    for (uint64_t at = 0;;) {
        const ssize_t r = pread(from, buf.data(), buf.size(), off_t(at));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        if (!write_at(to, at, buf.data(), size_t(r))) return false;
        at += uint64_t(r);
    }
}

// Writes bytes at `at` in the copy, noting whether they differ from the original.
struct Rewrite {
    int original, copy;
    bool changed = false, ok = true;
    void put(uint64_t at, const uint8_t* p, size_t n) {
        if (n == 0) return;
        std::vector<uint8_t> was;
        if (!read_at(original, at, n, was) || std::memcmp(was.data(), p, n) != 0) changed = true;
        ok = write_at(copy, at, p, n) && ok;
    }
};

}  // namespace

int cmd_repair(const std::string& archive) {
    Reader r;
    if (!open_archive(r, archive)) return 1;
    const int original = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (original < 0 || fstat(original, &st) != 0) {
        say(archive, strerror(errno));
        if (original >= 0) close(original);
        return 1;
    }
    std::string tmp = archive + ".XXXXXX";
    const int fd = make_tracked_temp(tmp);
    if (fd < 0) {
        say("cannot create " + tmp, strerror(errno));
        close(original);
        return 1;
    }
    // From what the reader reads: slices the erasure parity rebuilt are in it.
    Rewrite out{original, fd};
    bool ok = copy_all(r.image_fd(), fd);
    out.changed = !r.recovery().slices.empty();
    r.on_fix([&](uint64_t at, const uint8_t* p, size_t n) { out.put(at, p, n); });

    // Every entry read as -t reads it: its repairs go to the copy as they are made.
    int sound = 0, failed = 0, damaged = 0, scanned = 0;
    uint64_t repaired_total = 0;
    Index found;
    Sink discard = [](const uint8_t*, size_t, std::string&) { return true; };
    // A run is mended as one entry; it counts as the entries it holds.
    Entries entries_of(r, false);
    const bool read = ok && each_entry(entries_of, archive, damaged, [&](const EntryHeader& h, std::string& err) {
        const int count = h.type == kTypeRun ? int(h.mode) : 1;
        sound += count;
        scanned += h.scanned;
        found.at.push_back(r.entry_at());
        found.check.push_back(r.entry_check());
        uint64_t repaired = 0;
        // A run's bytes are kept to see that its directory holds: -t would say so otherwise.
        std::vector<uint8_t> run_bytes;
        Sink keep = [&](const uint8_t* p, size_t n, std::string&) {
            run_bytes.insert(run_bytes.end(), p, p + n);
            return true;
        };
        bool whole = r.read_data(h, h.type == kTypeRun ? keep : discard, repaired, err);
        std::vector<EntryHeader> members;
        size_t used = 0;
        if (whole && h.type == kTypeRun &&
            !run_directory_agrees(h, run_bytes.data(), run_bytes.size(), true, members, used)) {
            whole = false;
            err = "its run's directory is damaged";
        }
        repaired_total += repaired;
        say_repaired(h.path, repaired);
        if (whole) return true;
        failed += count;
        say(h.path, "not repaired: " + err);
        return r.skip_data(h, err);
    });

    // The parts outside the entries, written anew where they are known whole;
    // entries found by scanning may be bytes inside another, and vouch for nothing.
    // Read one after another, the entries must also begin right after the file header.
    const bool from_start = (found.at.empty() ? r.end_at() : found.at[0]) == kFileHeaderSize;
    const Index* index = r.index() ? r.index() : damaged == 0 && scanned == 0 && read && from_start ? &found : nullptr;
    bool index_whole = index != nullptr;
    if (read && index) {
        const uint64_t end_at = r.index() ? index->end_at : r.end_at();
        Index fresh = *index;
        fresh.end_at = end_at;
        uint8_t head[kFileHeaderSize], end[kEntryHeaderSize];
        encode_file_header(r.ecc(), head, uint8_t(r.version()));
        out.put(0, head, sizeof head);
        encode_end_record(fresh.at.size(), end);
        out.put(end_at, end, sizeof end);
        // The erasure parity made anew from the repaired bytes, then the index after it.
        std::vector<uint8_t> area;
        std::string why;
        const uint64_t covered = end_at + sizeof end;
        // The area keeps the shape it was found in (older archives keep theirs).
        const RecoveryShape shape = r.recovery().present ? r.recovery().shape : recovery_shape(r.ecc());
        if (r.ecc() > 0 && shape.m > 0 && !build_recovery(fd, covered, shape, area, why)) ok = false;
        out.put(covered, area.data(), area.size());
        const std::vector<uint8_t> tail = encode_index(fresh, covered + area.size(), r.ecc());
        if (covered + area.size() + tail.size() != uint64_t(st.st_size)) out.changed = true;
        out.put(covered + area.size(), tail.data(), tail.size());
        ok = ftruncate(fd, off_t(covered + area.size() + tail.size())) == 0 && ok;
    }
    ok = ok && out.ok;
    const int entries = sound + damaged, bad = failed + damaged;
    if (!read) index_whole = false;
    if (ok && out.changed) ok = fchmod(fd, st.st_mode & 07777) == 0 && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    close(original);
    if (ok && out.changed && move_into_place(AT_FDCWD, tmp.c_str(), AT_FDCWD, archive.c_str(), true) != 0) ok = false;
    if (!ok || !out.changed) unlink(tmp.c_str());
    forget_temp();
    if (!ok) {
        say(archive, std::string("not rewritten: ") + strerror(errno ? errno : EIO));
        return 1;
    }
    if (!index_whole) say(archive, "the index could not be rebuilt: an entry header is beyond repair or was found by scanning");
    if (bad) fprintf(stderr, "kvarn: %s: %d of %d entries damaged beyond repair\n", archive.c_str(), bad, entries);
    printf("%s: %s; %d entries sound, %llu flipped bits repaired\n", archive.c_str(),
           out.changed ? "repaired and written back" : "nothing to repair", sound - failed,
           (unsigned long long)repaired_total);
    return fflush(stdout) == 0 && !bad && index_whole ? 0 : 1;
}

}  // namespace kvarn
