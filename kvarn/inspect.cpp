/*
 * Lists or tests an archive without writing any files. Both commands open the archive, then let
 * each_entry hand every entry header to a callback that reads or skips the data and keeps the
 * running totals. Text goes to stdout and complaints to stderr, and the exit status is 0 only when
 * nothing was found damaged.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>

#include "kvarn/commands.h"
#include "kvarn/entry_pass.h"
#include "kvarn/reader.h"

namespace kvarn {

namespace {
std::string mode_text(const EntryHeader& h) {
    std::string s = h.type == kTypeDir ? "d" : h.type == kTypeLink ? "l" : "-";
    const char* rwx = "rwxrwxrwx";
    // Walks the bits from owner read (0400) down to others' execute (0001): mode 0644 gives
    // "rw-r--r--".
    for (int i = 0; i < 9; i++) s += (h.mode & (0400u >> i)) ? rwx[i] : '-';
    return s;
}

std::string time_text(int64_t sec) {
    time_t t = time_t(sec);
    struct tm tm;
    char buf[32];
    if (!gmtime_r(&t, &tm) || !strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm)) return "?";
    return buf;
}
}  // namespace

unsigned decode_threads(unsigned asked) {
    // Asking for one thread gives 0, while asking for none takes the processor count, held to 1 to
    // 64; hardware_concurrency may return 0 when it cannot tell. A larger explicit number is not
    // capped: 100 stays 100.
    if (asked == 1) return 0;
    if (asked) return asked;
    return std::min(64u, std::max(1u, std::thread::hardware_concurrency()));
}

int cmd_list(const std::string& archive) {
    Reader reader;
    if (!open_archive(reader, archive)) return 1;
    Entries r(reader);
    int entries = 0, damaged = 0;
    uint64_t total = 0;
    bool read = each_entry(r, archive, damaged, [&](const EntryHeader& h, std::string& err) {
        printf("%s %12llu %s  %s", mode_text(h).c_str(), (unsigned long long)h.original, time_text(h.mtime_sec).c_str(),
               printable(h.path).c_str());
        if (h.type == kTypeLink) {
            std::string target;
            uint64_t fixed;
            Sink keep = [&](const uint8_t* p, size_t n, std::string& e) {
                target.append(reinterpret_cast<const char*>(p), n);
                // The message is set before the size is judged, so it is in place when the sink
                // refuses: 4095 bytes in total pass, 4096 stop the read.
                e = "link target is not a path";
                return target.size() < 4096;
            };
            // A target that cannot be read only loses its arrow; the line is still finished and
            // the entry counted.
            if (r.read_data(h, keep, fixed, err)) printf(" -> %s", printable(target).c_str());
        }
        printf("\n");
        entries++;
        total += h.original;
        return r.skip_data(h, err);
    });
    if (!read) return 1;
    printf("%d entries, %llu bytes\n", entries, (unsigned long long)total);
    // Output is buffered, so a full disk may show only at the flush; without this check a cut
    // listing would exit with 0.
    return fflush(stdout) == 0 && !ferror(stdout) && !damaged ? 0 : 1;
}

int cmd_test(const std::string& archive, unsigned threads) {
    Reader reader;
    reader.decode_on(decode_threads(threads), false);  // only checked
    if (!open_archive(reader, archive)) return 1;
    Entries r(reader);
    int sound_headers = 0, failed = 0, damaged = 0;
    uint64_t repaired_total = 0;
    Sink discard = [](const uint8_t*, size_t, std::string&) { return true; };
    bool read = each_entry(r, archive, damaged, [&](const EntryHeader& h, std::string& err) {
        sound_headers++;
        uint64_t repaired = 0;
        bool ok = r.read_data(h, discard, repaired, err);
        repaired_total += repaired;
        say_repaired(h.path, repaired);
        if (ok) return true;
        failed++;
        say(h.path, err);
        // After a failed read the rest of the entry is skipped, so that the pass can go on and
        // count further damage.
        return r.skip_data(h, err);
    });
    if (!read) return 1;
    // Entries whose data failed are already among sound_headers, so only damaged is added to the
    // total: 10 headers, 1 failed and 2 damaged make 3 of 12.
    const int entries = sound_headers + damaged, bad = failed + damaged;
    if (reader.index_lost()) say(archive, "index damaged beyond repair");
    if (bad) fprintf(stderr, "kvarn: %s: %d of %d entries damaged beyond repair\n", archive.c_str(), bad, entries);
    // A lost header or a lost, distrusted or moved index fails the test even when every entry's
    // data reads well.
    if (bad || reader.index_lost() || reader.header_lost() || reader.index_distrusted() || reader.index_moved()) return 1;
    printf("%s: %d entries sound, %llu flipped bits repaired\n", archive.c_str(), entries,
           (unsigned long long)repaired_total);
    return 0;
}

}  // namespace kvarn
