#include "manifest/manifest_notes.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr std::string_view kExclude = "# exclude ";
constexpr std::string_view kStamp = "# stamp ";
constexpr int64_t kNs = 1000000000;

// Digits by hand into a buffer, appended once: create and update write a stamp
// line per file on the walk's thread. p points past the room; returns the first digit.
// "00" to "99", two digits a step.
constexpr struct Pairs {
    char d[200];
    constexpr Pairs() : d() {
        for (int i = 0; i < 100; i++) {
            d[2 * i] = char('0' + i / 10);
            d[2 * i + 1] = char('0' + i % 10);
        }
    }
} kPairs;

char* put_uint(char* p, uint64_t v, int width = 1) {
    char* end = p;
    while (v >= 100) {
        const char* two = kPairs.d + 2 * (v % 100);
        v /= 100;
        *--p = two[1];
        *--p = two[0];
    }
    if (v >= 10) {
        *--p = kPairs.d[2 * v + 1];
        *--p = kPairs.d[2 * v];
    } else {
        *--p = char('0' + v);
    }
    while (end - p < width) *--p = '0';
    return p;
}

// " SECONDS.FRACTION" written backwards ending at p; returns its first byte.
char* put_time(char* p, int64_t ns) {
    // Floor division, so a time before 1970 reads as seconds and a positive fraction.
    int64_t s = ns / kNs, f = ns % kNs;
    if (f < 0) {
        s -= 1;
        f += kNs;
    }
    p = put_uint(p, uint64_t(f), 9);
    *--p = '.';
    if (s < 0) {
        p = put_uint(p, uint64_t(-(s + 1)) + 1);
        *--p = '-';
    } else {
        p = put_uint(p, uint64_t(s));
    }
    *--p = ' ';
    return p;
}

bool take_uint(std::string_view* s, uint64_t* v) {
    size_t i = 0;
    uint64_t n = 0;
    while (i < s->size() && (*s)[i] >= '0' && (*s)[i] <= '9') {
        uint64_t d = uint64_t((*s)[i] - '0');
        if (n > (UINT64_MAX - d) / 10) return false;
        n = n * 10 + d;
        i++;
    }
    if (i == 0) return false;
    *v = n;
    s->remove_prefix(i);
    return true;
}

bool take_time(std::string_view* s, int64_t* ns) {
    bool neg = !s->empty() && s->front() == '-';
    if (neg) s->remove_prefix(1);
    uint64_t sec = 0, frac = 0;
    if (!take_uint(s, &sec) || s->size() < 10 || s->front() != '.') return false;
    s->remove_prefix(1);
    std::string_view digits = s->substr(0, 9);
    if (!take_uint(&digits, &frac) || !digits.empty()) return false;
    s->remove_prefix(9);
    // In 128 bits, so every time a stamp can hold reads back and none past it does.
    if (sec > uint64_t(INT64_MAX / kNs) + 1) return false;
    __int128 whole = __int128(sec) * kNs;
    __int128 v = neg ? -whole + frac : whole + frac;
    if (v > INT64_MAX || v < INT64_MIN) return false;
    *ns = int64_t(v);
    return true;
}

bool take_blank(std::string_view* s) {
    if (s->empty() || s->front() != ' ') return false;
    s->remove_prefix(1);
    return true;
}

}  // namespace

bool format_exclude_note(std::string_view pattern, std::string* line) {
    if (pattern.find('\n') != std::string_view::npos || pattern.find('\r') != std::string_view::npos) return false;
    line->assign(kExclude).append(pattern).append("\n");
    return true;
}

bool parse_exclude_note(std::string_view line, std::string_view* pattern) {
    if (line.substr(0, kExclude.size()) != kExclude || line.size() == kExclude.size()) return false;
    *pattern = line.substr(kExclude.size());
    return true;
}

void append_stamp_note(std::string* out, const FileStamp& st) {
    // Written from the end: the LF, the ctime, the mtime, the size.
    char buf[96];
    char* end = buf + sizeof buf;
    char* p = end;
    *--p = '\n';
    p = put_time(p, st.ctime_ns);
    p = put_time(p, st.mtime_ns);
    p = put_uint(p, st.size);
    out->append(kStamp).append(p, size_t(end - p));
}

bool is_stamp_note(std::string_view line) { return line.substr(0, kStamp.size()) == kStamp; }

bool parse_stamp_note(std::string_view line, FileStamp* st) {
    if (!is_stamp_note(line)) return false;
    std::string_view s = line.substr(kStamp.size());
    FileStamp got;
    if (!take_uint(&s, &got.size) || !take_blank(&s) || !take_time(&s, &got.mtime_ns) || !take_blank(&s) ||
        !take_time(&s, &got.ctime_ns) || !s.empty())
        return false;
    *st = got;
    return true;
}

bool same_recorded_stamp(const FileStamp& recorded, const FileStamp& now) {
    return recorded.size == now.size && recorded.mtime_ns == now.mtime_ns && recorded.ctime_ns == now.ctime_ns;
}
