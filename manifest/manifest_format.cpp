#include "manifest/manifest_format.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "app/fmt.h"

bool name_needs_escape(std::string_view name) { return name.find_first_of("\\\n\r") != std::string_view::npos; }

bool writes_comments(const ManifestForm& form) { return !form.plain; }

namespace {
constexpr std::string_view kHeaderStart = "# treeseal v1 ";
constexpr std::string_view kDigestField = "digest=";
}  // namespace

std::string manifest_header(const ManifestForm& form, const std::string& dir) {
    if (!writes_comments(form)) return "";
    std::string h(kHeaderStart);
    if (*form.digest->header_tag) h.append(kDigestField).append(form.digest->header_tag).append(" ");
    return h.append("root=").append(dir).append("\n");
}

HeaderDigest header_digest(std::string_view line, const Digest** digest, std::string_view* name) {
    if (line.substr(0, kHeaderStart.size()) != kHeaderStart) return HeaderDigest::none;
    line.remove_prefix(kHeaderStart.size());
    if (line.substr(0, kDigestField.size()) != kDigestField) {
        *digest = &kSha256Digest;
        return HeaderDigest::known;
    }
    line.remove_prefix(kDigestField.size());
    *name = line.substr(0, line.find(' '));
    for (const Digest* d : kDigests) {
        if (*d->header_tag && *name == d->header_tag) {
            *digest = d;
            return HeaderDigest::known;
        }
    }
    return HeaderDigest::unknown;
}

std::string escape_name(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 8);
    for (char c : name) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

bool unescape_name(std::string_view escaped, std::string* name) {
    name->clear();
    name->reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); i++) {
        char c = escaped[i];
        if (c != '\\') {
            *name += c;
            continue;
        }
        if (++i == escaped.size()) return false;
        char e = escaped[i];
        if (e == '\\') {
            *name += '\\';
        } else if (e == 'n') {
            *name += '\n';
        } else if (e == 'r') {
            *name += '\r';
        } else {
            return false;
        }
    }
    return true;
}

std::string terminal_safe(std::string_view name) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); i++) {
        unsigned char c = (unsigned char)name[i];
        // U+0080..U+009F, C1 controls, are C2 80..C2 9F in UTF-8.
        bool c1 = c == 0xC2 && i + 1 < name.size() && (unsigned char)name[i + 1] < 0xA0 &&
                  (unsigned char)name[i + 1] >= 0x80;
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c1) {
            unsigned char d = (unsigned char)name[++i];
            out += "\\u00";
            out += kHex[d >> 4];
            out += kHex[d & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string cannot_read_message(const std::string& path, int err) {
    const char* why = err == ENODEV    ? "not a regular file"
                      : err == EILSEQ ? "the name has no UTF-8 form"
                      : err           ? strerror(err)
                                      : "read error";
    return fmt("treeseal: cannot read %s: %s", path.c_str(), why);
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
            if (in.max_line && size_t(nl - at) > in.max_line) {
                in.too_long = true;
                return false;
            }
            *line = std::string_view(at, size_t(nl - at));
            in.pos += line->size() + 1;
            break;
        }
        if (in.max_line && in.end - in.pos > in.max_line) {
            in.too_long = true;
            return false;
        }
        if (in.eof) {
            // The last line without an LF: as it stands, and not a line at all when empty.
            *line = std::string_view(at, in.end - in.pos);
            in.pos = in.end;
            if (in.first && line->substr(0, 3) == "\xEF\xBB\xBF") line->remove_prefix(3);
            in.first = false;
            if (line->empty()) return false;
            in.count++;
            return true;
        }
        scanned = in.end - in.pos;
        if (in.end == in.cap) make_room(in);
        size_t got = fread(in.blocks.back().get() + in.end, 1, in.cap - in.end, in.f);
        in.end += got;
        in.eof = got == 0;
    }
    bool cr = !line->empty() && line->back() == '\r';
    // Notepad begins a UTF-8 file with a byte-order mark.
    if (in.first && line->substr(0, 3) == "\xEF\xBB\xBF") line->remove_prefix(3);
    if (in.first) in.crlf = cr;
    in.first = false;
    if (in.crlf && cr) line->remove_suffix(1);
    in.count++;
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

static bool all_hex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// "TAG (name) = HASH", with a hash of exactly hex_len digits.
static bool parse_tag_line(std::string_view line, size_t hex_len, std::string_view tag, std::string_view* hash,
                           std::string_view* path) {
    if (tag.empty() || line.size() < tag.size() + 2 + 4 + hex_len) return false;
    if (line.substr(0, tag.size()) != tag || line.substr(tag.size(), 2) != " (") return false;
    size_t close = line.size() - hex_len - 4;
    if (line.substr(close, 4) != ") = " || !all_hex(line.substr(close + 4))) return false;
    *hash = line.substr(close + 4);
    *path = line.substr(tag.size() + 2, close - tag.size() - 2);
    return true;
}

// The scan of "%64s %1023[^\n]": blanks, up to 64 non-blanks, blanks, the rest.
// Our own lines put exactly two blanks after a 64-digit hash; there the path is
// taken verbatim, so names that begin with blanks survive the round trip; one
// blank and "*" there is sha256sum's binary marker, not part of the name.
static bool parse_plain_line(std::string_view line, size_t hex_len, std::string_view* hash, std::string_view* path) {
    size_t n = line.size();
    if (n > hex_len + 2 && line[hex_len] == ' ' && (line[hex_len + 1] == ' ' || line[hex_len + 1] == '*') &&
        (hex_len == 64 ? !any_blank64(line.data()) : line.substr(0, hex_len).find_first_of(" \t\n\v\f\r") ==
                                                           std::string_view::npos)) {
        if (line[0] == '#') return false;
        *hash = line.substr(0, hex_len);
        *path = line.substr(hex_len + 2);
        return true;
    }
    if (n && line[0] == '#') return false;
    size_t i = 0;
    while (i < n && blank(line[i])) i++;
    size_t h = i;
    while (i < n && !blank(line[i]) && i - h < hex_len) i++;
    if (i == h) return false;
    *hash = line.substr(h, i - h);
    while (i < n && blank(line[i])) i++;
    if (i == n) return false;
    *path = line.substr(i);
    return true;
}

bool parse_entry_line(std::string_view line, EntryLine* e, size_t hex_len, std::string_view tag) {
    // The escaped form: "\" first, the rest one of the other forms.
    e->escaped = !line.empty() && line[0] == '\\';
    if (e->escaped) line.remove_prefix(1);
    if (!parse_tag_line(line, hex_len, tag, &e->hash, &e->path) &&
        !parse_plain_line(line, hex_len, &e->hash, &e->path))
        return false;
    // find . -type f | xargs sha256sum names every file "./a/b".
    while (e->path.size() > 2 && e->path.substr(0, 2) == "./") e->path.remove_prefix(2);
    return true;
}

bool parse_manifest_line(std::string_view line, std::string_view* hash, std::string_view* path) {
    EntryLine e;
    if (!parse_entry_line(line, &e)) return false;
    *hash = e.hash;
    *path = e.path;
    return true;
}
