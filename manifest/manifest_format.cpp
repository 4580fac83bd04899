#include "manifest/manifest_format.h"

#include <cstdint>
#include <cstring>

#include "app/fmt.h"

bool name_fits_line(const char* name) { return strchr(name, '\n') == nullptr; }

std::string unlistable_name_message(const std::string& full_path) {
    std::string shown;
    for (char c : full_path) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    return "treeseal: cannot list " + shown + ": name contains a newline";
}

// Moves the unfinished line at the end of the buffer to the front of one with
// room after it: the same buffer when lines need not last, else a new block.
static void make_room(ManifestLines& in) {
    size_t part = in.end - in.pos;
    size_t cap = in.cap;
    while (cap < 2 * part || cap < in.block) cap = cap ? 2 * cap : in.block;
    if (in.keep || cap != in.cap || in.blocks.empty()) {
        std::unique_ptr<char[]> fresh(new char[cap]);
        if (part) memcpy(fresh.get(), in.blocks.back().get() + in.pos, part);
        if (!in.keep) in.blocks.clear();
        in.blocks.push_back(std::move(fresh));
        in.cap = cap;
    } else if (part) {
        memmove(in.blocks.back().get(), in.blocks.back().get() + in.pos, part);
    }
    in.pos = 0;
    in.end = part;
}

bool read_manifest_line(ManifestLines& in, std::string_view* line) {
    if (in.blocks.empty()) make_room(in);
    size_t scanned = 0;  // bytes after pos already known to hold no LF
    for (;;) {
        const char* at = in.blocks.back().get() + in.pos;
        const char* nl = in.end > in.pos + scanned
                             ? static_cast<const char*>(memchr(at + scanned, '\n', in.end - in.pos - scanned))
                             : nullptr;
        if (nl) {
            *line = std::string_view(at, size_t(nl - at));
            in.pos += line->size() + 1;
            break;
        }
        if (in.eof) {
            // The last line without an LF: as it stands, and not a line at all when empty.
            *line = std::string_view(at, in.end - in.pos);
            in.pos = in.end;
            return !line->empty();
        }
        scanned = in.end - in.pos;
        if (in.end == in.cap) make_room(in);
        size_t got = fread(in.blocks.back().get() + in.end, 1, in.cap - in.end, in.f);
        in.end += got;
        in.eof = got == 0;
    }
    bool cr = !line->empty() && line->back() == '\r';
    if (in.first) in.crlf = cr;
    in.first = false;
    if (in.crlf && cr) line->remove_suffix(1);
    return true;
}

// isspace of the "C" locale, which the program never leaves, without a call per character.
static bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether any of 64 bytes is blank, eight at a time. Per byte, with its top bit
// cleared (lo, at most 0x7f), adding 0x77 sets the top bit when lo >= 9 and adding
// 0x72 when lo >= 14; lo ^ 0x20 plus 0x7f sets it unless lo is a space. No sum
// passes 0xff, so no byte carries into the next; bytes with the top bit are not blank.
static bool any_blank64(const char* p) {
    const uint64_t ones = 0x0101010101010101u, top = 0x8080808080808080u;
    uint64_t any = 0;
    for (int i = 0; i < 64; i += 8) {
        uint64_t x;
        memcpy(&x, p + i, 8);
        uint64_t lo = x & ~top;
        uint64_t ctrl = (lo + 0x77 * ones) & ~(lo + 0x72 * ones);
        uint64_t space = ~((lo ^ 0x20 * ones) + 0x7f * ones);
        any |= (ctrl | space) & ~x & top;
    }
    return any != 0;
}

// The scan of "%64s %1023[^\n]": blanks, up to 64 non-blanks, blanks, the rest.
// Our own lines put exactly two blanks after a 64-digit hash; there the path is
// taken verbatim, so names that begin with blanks survive the round trip.
bool parse_manifest_line(std::string_view line, std::string_view* hash, std::string_view* path) {
    size_t n = line.size();
    if (n > 66 && line[64] == ' ' && line[65] == ' ' && !any_blank64(line.data())) {
        if (line[0] == '#') return false;
        *hash = line.substr(0, 64);
        *path = line.substr(66);
        return true;
    }
    if (n && line[0] == '#') return false;
    size_t i = 0;
    while (i < n && blank(line[i])) i++;
    size_t h = i;
    while (i < n && !blank(line[i]) && i - h < 64) i++;
    if (i == h) return false;
    *hash = line.substr(h, i - h);
    while (i < n && blank(line[i])) i++;
    if (i == n) return false;
    *path = line.substr(i);
    return true;
}
