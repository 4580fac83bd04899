#include "manifest/manifest_format.h"

#include <cstring>

#include "app/fmt.h"

bool name_fits_line(const char* name) { return strchr(name, '\n') == nullptr; }

std::string unlistable_name_message(const std::string& full_path) {
    std::string shown;
    for (char c : full_path) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    return "treeseal: cannot list " + shown + ": name contains a newline";
}

bool read_manifest_line(ManifestLines& in, std::string* line) {
    line->clear();
    bool ended = false;
    while (!ended) {
        if (in.pos == in.end) {
            in.pos = 0;
            in.end = fread(in.buf.data(), 1, in.buf.size(), in.f);
            if (in.end == 0) break;
        }
        const char* at = in.buf.data() + in.pos;
        const char* nl = static_cast<const char*>(memchr(at, '\n', in.end - in.pos));
        size_t n = nl ? size_t(nl - at) : in.end - in.pos;
        line->append(at, n);
        in.pos += nl ? n + 1 : n;
        ended = nl != nullptr;
    }
    if (!ended) return !line->empty();
    bool cr = !line->empty() && line->back() == '\r';
    if (in.first) in.crlf = cr;
    in.first = false;
    if (in.crlf && cr) line->pop_back();
    return true;
}

// isspace of the "C" locale, which the program never leaves, without a call per character.
static bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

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
    hash->assign(line, h, i - h);
    if (i - h == 64 && h == 0 && i + 2 < n && line[i] == ' ' && line[i + 1] == ' ') {
        path->assign(line, i + 2);
        return true;
    }
    while (i < n && blank(line[i])) i++;
    if (i == n) return false;
    path->assign(line, i);
    return true;
}
