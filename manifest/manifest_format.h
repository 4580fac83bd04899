#pragma once
// The manifest line format, shared by create, verify and the self-test.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Hex digits of a SHA-256 digest, and the tag of its BSD-style lines.
constexpr size_t kSha256HexLen = 64;
constexpr std::string_view kSha256Tag = "SHA256";

// A name with a newline, a CR or a backslash is written in sha256sum's escaped
// form: the line begins with "\" and the name holds "\\", "\n" and "\r".
bool name_needs_escape(std::string_view name);
std::string escape_name(std::string_view name);
// The name an escaped line holds; false for a backslash not followed by "\\", n or r.
bool unescape_name(std::string_view escaped, std::string* name);
// A name as a terminal may be shown it: control bytes (C0, DEL, C1) and the
// backslash as C escapes ("\\n", "\\x1b", "\\\\"), so a name cannot move the
// cursor or forge the lines above it; everything else as it is.
std::string terminal_safe(std::string_view name);

// "treeseal: cannot read PATH: REASON", the reason errno's text (err 0: not known).
std::string cannot_read_message(const std::string& path, int err);

#include "manifest/digest.h"

// How a manifest is written: its digest, and whether it holds comment lines.
struct ManifestForm {
    const Digest* digest = &kSha256Digest;
    bool plain = false;  // entry lines only, as sha256sum and b3sum print them
};

// Whether the header and any other comment line are written: every writer of
// comment lines asks this, so --plain leaves them all out in one place.
bool writes_comments(const ManifestForm& form);
// The first line with its LF ("" when no comments are written). A SHA-256
// header names no digest, as manifests always had it.
std::string manifest_header(const ManifestForm& form, const std::string& dir);

// What a manifest's first line says of its digest.
enum class HeaderDigest {
    none,     // not our header: the digest comes from elsewhere
    known,    // *digest is set
    unknown,  // our header, naming a digest this program does not have; *name is set
};
HeaderDigest header_digest(std::string_view first_line, const Digest** digest, std::string_view* name);

// A manifest's lines, read by length: a NUL byte is an ordinary character.
// A manifest whose first line ends in CR LF (as the Windows build writes it)
// is read as CR LF throughout: the one CR before each LF is dropped. Any other
// manifest keeps every byte but the LF, so a name that ends in CR survives.
// A UTF-8 byte-order mark before the first line is dropped.
//
// A line is a view into the reader's buffer. By default the buffer is reused
// and a view lasts until the next read; with keep_lines every block read stays
// (the file whole, plus at most a block), so all views last as long as the reader.
struct ManifestLines {
    explicit ManifestLines(FILE* in, size_t block_size = 65536, bool keep_lines = false)
        : f(in), block(block_size), keep(keep_lines) {}
    FILE* f;
    size_t block;
    bool keep;
    std::vector<std::unique_ptr<char[]>> blocks;  // the current one last
    size_t cap = 0, pos = 0, end = 0;
    bool eof = false, first = true, crlf = false;
    // With a limit, a longer line ends the reading (too_long): a manifest of one
    // endless line (-m /dev/zero) must not take all memory.
    size_t max_line = 0;
    bool too_long = false;
    size_t count = 0;  // lines returned so far
};

// The longest line verify reads: far beyond any path a tree can hold.
constexpr size_t kMaxManifestLine = size_t(1) << 20;

// One line, up to max_line bytes if set, without its line ending; false at the end
// or at a longer line.
bool read_manifest_line(ManifestLines& in, std::string_view* line);

// An entry line as views into it. Read as sha256sum -c reads: our own
// "HASH  name", the binary marker "HASH *name", BSD tags "TAG (name) = HASH",
// the escaped form of any of them, and names that begin with "./" (dropped).
struct EntryLine {
    std::string_view hash;  // as written, up to hex_len characters, not validated
    std::string_view path;  // still escaped when `escaped`
    bool escaped = false;
};
// False for comments and lines without both a hash and a path.
bool parse_entry_line(std::string_view line, EntryLine* e, size_t hex_len = kSha256HexLen,
                      std::string_view tag = kSha256Tag);

// The same without the escaped form's flag: path is as the line holds it.
bool parse_manifest_line(std::string_view line, std::string_view* hash, std::string_view* path);
