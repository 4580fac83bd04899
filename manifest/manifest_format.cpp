#include "manifest/manifest_format.h"

#include <cctype>
#include <cstring>

#include "app/fmt.h"

bool name_fits_line(const char* name) { return strchr(name, '\n') == nullptr; }

std::string unlistable_name_message(const std::string& full_path) {
    std::string shown;
    for (char c : full_path) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    return "treeseal: cannot list " + shown + ": name contains a newline";
}

// fgets does not say how much it read, and a NUL in the line hides the rest from
// strlen. So the buffer is filled with '\n' first: the first '\n' after the call is
// either the line's own (fgets puts a NUL right after it) or the first byte the
// call left alone (the NUL that ends the piece is just before it).
bool read_manifest_line(FILE* f, std::string* line) {
    line->clear();
    char buf[1024];
    for (;;) {
        memset(buf, '\n', sizeof buf);
        if (!fgets(buf, sizeof buf, f)) return !line->empty();
        const char* nl = static_cast<const char*>(memchr(buf, '\n', sizeof buf));
        if (!nl) {
            line->append(buf, sizeof buf - 1);  // a full piece of a longer line
            continue;
        }
        size_t at = size_t(nl - buf);
        if (at + 1 < sizeof buf && buf[at + 1] == '\0') {
            line->append(buf, at);
            return true;
        }
        line->append(buf, at - 1);  // the last line, without a newline
    }
}

static bool blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// The scan of "%64s %1023[^\n]": blanks, up to 64 non-blanks, blanks, the rest.
// Our own lines put exactly two blanks after a 64-digit hash; there the path is
// taken verbatim, so names that begin with blanks survive the round trip.
bool parse_manifest_line(const std::string& line, std::string* hash, std::string* path) {
    if (!line.empty() && line[0] == '#') return false;
    size_t i = 0, n = line.size();
    while (i < n && blank(line[i])) i++;
    size_t h = i;
    while (i < n && !blank(line[i]) && i - h < 64) i++;
    if (i == h) return false;
    *hash = line.substr(h, i - h);
    if (i - h == 64 && h == 0 && i + 2 < n && line[i] == ' ' && line[i + 1] == ' ') {
        *path = line.substr(i + 2);
        return true;
    }
    while (i < n && blank(line[i])) i++;
    if (i == n) return false;
    *path = line.substr(i);
    return true;
}
