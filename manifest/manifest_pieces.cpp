#include "manifest/manifest_pieces.h"

#include <algorithm>
#include <cstring>

#include "manifest/start_thread.h"

void EntryScan::take(std::string_view line) {
    EntryLine parsed;
    std::string_view pattern;
    if (parse_entry_line(line, &parsed, digest->hex_len, digest->bsd_tag)) {
        next.hash = parsed.hash;
        next.path = parsed.path;
        bool whole = true;
        std::string name;
        if (parsed.escaped && (whole = unescape_name(parsed.path, &name))) {
            names->push_back(std::move(name));
            next.path = names->back();
        }
        if (whole) entries->push_back(next);
        next.stamp_note = {};
        begun = true;
    } else if (!line.empty() && line[0] == '#') {
        if (line.substr(0, 11) == "# treeseal ") header = true;
        // A stamp belongs to the entry right after it; anything between ends it.
        next.stamp_note = is_stamp_note(line) ? line : std::string_view();
        if (!begun && parse_exclude_note(line, &pattern)) excludes.push_back(pattern);
    } else {
        next.stamp_note = {};
    }
}

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// One line of text at pos as the line reader gives it, *pos moved past it.
enum class Got { line, none, too_long };
Got line_at(std::string_view text, size_t* pos, size_t max_line, bool crlf, std::string_view* line) {
    const size_t room = text.size() - *pos;
    if (room == 0) return Got::none;
    const char* at = text.data() + *pos;
    // A line past the limit is known as such without looking for its end.
    const size_t look = max_line ? std::min(room, max_line + 1) : room;
    const char* nl = static_cast<const char*>(memchr(at, '\n', look));
    if (!nl && look < room) return Got::too_long;
    const size_t len = nl ? size_t(nl - at) : room;
    if (max_line && len > max_line) return Got::too_long;
    const bool first = *pos == 0;
    *line = std::string_view(at, len);
    *pos += len + (nl ? 1 : 0);
    // The last line without an LF keeps a CR it ends in.
    const bool cr = nl && len && at[len - 1] == '\r';
    if (first && line->substr(0, 3) == kBom) line->remove_prefix(3);
    if (!nl && line->empty()) return Got::none;  // an empty end is no line
    if (crlf && cr) line->remove_suffix(1);
    return Got::line;
}

struct Piece {
    size_t begin = 0, end = 0;
    std::vector<ManifestEntry> own;
    std::vector<ManifestEntry>* entries = &own;  // the caller's list itself for a piece alone
    std::deque<std::string> names;
    std::vector<std::string_view> excludes;
    std::string_view end_note;    // a stamp line at the end, for the next piece's first entry
    bool first_is_entry = false;  // the first line gave an entry: the stamp before the piece is its own
    bool begun = false, header = false;
    size_t lines = 0;
    size_t too_long = 0;  // 1-based within the piece
};

void read_piece(std::string_view text, size_t max_line, bool crlf, const Digest* digest, Piece* p) {
    // As many as lines of our own form fit (at least 68 bytes each): not grown and copied.
    if (p->entries == &p->own) p->own.reserve((p->end - p->begin) / 68 + 1);
    EntryScan scan{digest, p->entries, &p->names, {}, false, false, {}};
    const size_t before = p->entries->size();
    size_t pos = p->begin;
    std::string_view line;
    while (pos < p->end) {
        Got got = line_at(text, &pos, max_line, crlf, &line);
        if (got == Got::too_long) {
            p->too_long = p->lines + 1;
            break;
        }
        if (got == Got::none) break;
        scan.take(line);
        if (p->lines++ == 0) p->first_is_entry = p->entries->size() > before;
    }
    p->excludes = std::move(scan.excludes);
    p->end_note = scan.next.stamp_note;
    p->begun = scan.begun;
    p->header = scan.header;
}

}  // namespace

void parse_manifest_text(std::string_view text, size_t max_line, int threads, size_t min_piece, ManifestText* out) {
    // The first line names the digest every line after it is read in, and
    // whether the manifest ends its lines in CR LF.
    size_t pos = 0;
    std::string_view first;
    Got got = line_at(text, &pos, max_line, false, &first);
    if (got == Got::too_long) {
        out->too_long_line = 1;
        return;
    }
    if (got == Got::none) return;
    const bool crlf = pos >= 2 && text[pos - 1] == '\n' && text[pos - 2] == '\r';
    if (crlf) first.remove_suffix(1);
    out->named = header_digest(first, &out->digest, &out->unknown);
    if (out->named == HeaderDigest::unknown) return;
    const Digest* digest = out->digest ? out->digest : &kSha256Digest;

    const size_t n = text.size();
    size_t count = std::max<size_t>(1, std::min<size_t>(size_t(std::max(threads, 1)), n / std::max<size_t>(min_piece, 1)));
    std::vector<Piece> pieces(count);
    // Each piece begins after the first LF at or after its share's start, so a
    // line split at the share's edge is read whole by the piece before.
    for (size_t k = 1; k < count; k++) {
        size_t at = std::max(k * (n / count), pieces[k - 1].begin + 1) - 1;
        size_t look = std::min(n - at, max_line ? max_line + 1 : n - at);
        const char* nl = static_cast<const char*>(memchr(text.data() + at, '\n', look));
        // No LF near: that line is too long, and the piece before finds it so.
        pieces[k].begin = nl ? size_t(nl - text.data()) + 1 : n;
        pieces[k].begin = std::max(pieces[k].begin, pieces[k - 1].begin);
    }
    for (size_t k = 0; k < count; k++) pieces[k].end = k + 1 < count ? pieces[k + 1].begin : n;
    // The first piece is read straight into the caller's list, and each other
    // piece is added to it in turn and let go, so the entries are held about
    // once, not twice.
    const size_t base = out->entries->size();
    pieces[0].entries = out->entries;
    run_side_by_side(count, [&](size_t k) { read_piece(text, max_line, crlf, digest, &pieces[k]); });

    // Joined in order, with what carries across.
    std::string_view carry;
    bool begun = false;
    size_t lines_before = 0;
    for (size_t k = 0; k < count; k++) {
        Piece& p = pieces[k];
        if (p.first_is_entry) (*p.entries)[k == 0 ? base : 0].stamp_note = carry;
        if (p.lines) carry = p.end_note;
        if (!begun)
            for (std::string_view x : p.excludes) out->excludes->emplace_back(x);
        begun = begun || p.begun;
        out->header = out->header || p.header;
        if (p.too_long) {
            out->too_long_line = lines_before + p.too_long;
            return;
        }
        lines_before += p.lines;
        if (k > 0) {
            out->entries->insert(out->entries->end(), p.own.begin(), p.own.end());
            std::vector<ManifestEntry>().swap(p.own);
        }
    }
    // A deque moved keeps its elements where they are, so the views stay valid.
    for (Piece& p : pieces)
        if (!p.names.empty()) out->names->push_back(std::move(p.names));
}
