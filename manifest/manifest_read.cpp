#include "manifest/manifest_read.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/fmt.h"
#include "manifest/manifest_notes.h"

bool read_manifest(const std::string& path, std::unique_ptr<Manifest>* out, Result& r) {
    // Untranslated on both builds: the line reader knows both endings itself.
    bool from_stdin = path == "-";
    if (from_stdin) platform_binary_stdin();
    FILE* f = from_stdin ? stdin : platform_fopen(path, "rb");
    if (!f) {
        r.errors.push_back(fmt("%s: %s", path.c_str(), strerror(errno)));
        r.rc = 1;
        return false;
    }
    auto m = std::make_unique<Manifest>(f);
    m->lines.max_line = kMaxManifestLine;
    // Room for as many lines of our own form as the file can hold (64 digits, two
    // blanks, a name and LF take at least 68 bytes), so the list is not copied as it
    // grows; pages not used are not touched.
    FileStatus st;
    if (!from_stdin && platform_stat(path, &st) && st.kind == FileKind::regular)
        m->entries.reserve(size_t(std::min<uint64_t>(st.size / 68 + 1, uint64_t(1) << 24)));
    std::string_view line, pattern, unknown;
    ManifestEntry e;
    EntryLine parsed;
    std::string name;
    bool entries_begun = false, first = true, header = false;
    HeaderDigest named = HeaderDigest::none;
    while (read_manifest_line(m->lines, &line)) {
        if (first) named = header_digest(line, &m->digest, &unknown);
        first = false;
        if (named == HeaderDigest::unknown) break;
        const Digest& d = m->digest ? *m->digest : kSha256Digest;
        if (parse_entry_line(line, &parsed, d.hex_len, d.bsd_tag)) {
            e.hash = parsed.hash;
            e.path = parsed.path;
            bool whole = true;
            if (parsed.escaped && (whole = unescape_name(parsed.path, &name))) {
                m->unescaped.push_back(std::move(name));
                e.path = m->unescaped.back();
            }
            if (whole) m->entries.push_back(e);
            e.stamp_note = {};
            entries_begun = true;
        } else if (!line.empty() && line[0] == '#') {
            if (line.substr(0, 11) == "# treeseal ") header = true;
            // A stamp belongs to the entry right after it; anything between ends it.
            e.stamp_note = is_stamp_note(line) ? line : std::string_view();
            if (!entries_begun && parse_exclude_note(line, &pattern)) m->excludes.emplace_back(pattern);
        } else {
            e.stamp_note = {};
        }
    }
    // A manifest read only in part would turn its lost lines into EXTRA files.
    bool failed = ferror(f) != 0;
    int err = errno;
    if (!from_stdin) fclose(f);
    m->lines.f = nullptr;
    if (failed) {
        r.errors.push_back(fmt("%s: %s", path.c_str(), strerror(err ? err : EIO)));
        r.rc = 1;
        return false;
    }
    // Checking every file against a digest it was not made with would call them all CHANGED.
    if (named == HeaderDigest::unknown) {
        r.errors.push_back(fmt("%s: the header names digest '%s', which treeseal does not know", path.c_str(),
                               std::string(unknown).c_str()));
        r.rc = 1;
        return false;
    }
    if (m->lines.too_long) {
        unsigned long long line_no = m->lines.count + 1;
        r.errors.push_back(fmt("treeseal: %s: line %llu is too long", path.c_str(), line_no));
        r.rc = 1;
        return false;
    }
    // An empty file (a manifest that was never written) must not verify as a tree with no files.
    if (!header && m->entries.empty()) {
        r.errors.push_back(fmt("treeseal: %s: not a manifest", path.c_str()));
        r.rc = 1;
        return false;
    }
    *out = std::move(m);
    return true;
}

ListedPaths::ListedPaths(const std::vector<ManifestEntry>& entries) : entries_(entries), later_(entries.size()) {
    size_t size = 16;
    while (size < entries.size() * 2) size *= 2;
    slots_.resize(size);
    for (size_t i = 0; i < entries.size(); i++) {
        uint64_t h = std::hash<std::string_view>{}(entries[i].path);
        const uint32_t tag = uint32_t(h >> 32);
        size_t at = size_t(h) & (size - 1);
        for (; slots_[at].entry; at = (at + 1) & (size - 1))
            if (slots_[at].tag == tag && entries_[slots_[at].entry - 1].path == entries[i].path) break;
        if (slots_[at].entry) {
            later_[i] = 1;
        } else {
            slots_[at] = Slot{tag, uint32_t(i + 1)};
        }
    }
}
