#include "manifest/exclude_pattern.h"

#include <cstddef>

namespace {

// Matches one character of the pattern at *pi against c, and moves *pi past it.
// A "[" without its "]" stands for itself.
bool one_char(std::string_view p, size_t* pi, char c) {
    size_t i = *pi;
    if (p[i] == '?') {
        *pi = i + 1;
        return true;
    }
    if (p[i] == '\\' && i + 1 < p.size()) {
        *pi = i + 2;
        return p[i + 1] == c;
    }
    if (p[i] == '[') {
        size_t j = i + 1;
        bool negate = j < p.size() && (p[j] == '!' || p[j] == '^');
        if (negate) j++;
        bool found = false;
        bool first = true;
        for (; j < p.size() && (first || p[j] != ']'); first = false) {
            char lo = p[j];
            if (lo == '\\' && j + 1 < p.size()) lo = p[++j];
            j++;
            char hi = lo;
            if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
                hi = p[j + 1];
                if (hi == '\\' && j + 2 < p.size()) hi = p[++j + 1];
                j += 2;
            }
            auto u = [](char x) { return static_cast<unsigned char>(x); };
            if (u(lo) <= u(c) && u(c) <= u(hi)) found = true;
        }
        if (j < p.size()) {
            *pi = j + 1;
            return found != negate;
        }
    }
    *pi = i + 1;
    return p[i] == c;
}

bool is_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

void split(std::string_view s, std::vector<std::string_view>* parts_out) {
    std::vector<std::string_view>& parts = *parts_out;
    parts.clear();
    size_t start = 0;
    for (;;) {
        size_t end = s.find('/', start);
        parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

// Pattern parts from i against path parts from j, as a table over both, so no
// number of "**" makes it take more than parts times parts steps.
bool parts_match(const std::vector<std::string>& pp, const std::vector<std::string_view>& sp) {
    size_t P = pp.size(), S = sp.size();
    // ok[i][j]: pp[i..] matches sp[j..]; filled from the ends. Kept per thread,
    // as the walk asks for every name.
    static thread_local std::vector<char> ok;
    ok.assign((P + 1) * (S + 1), 0);
    auto at = [&](size_t i, size_t j) -> char& { return ok[i * (S + 1) + j]; };
    at(P, S) = 1;
    for (size_t i = P; i-- > 0;) {
        for (size_t j = S + 1; j-- > 0;) {
            if (pp[i] == "**") {
                // A last "**" needs something below: "a/**" is what a holds, not a.
                if (i == P - 1) {
                    at(i, j) = j < S;
                } else {
                    at(i, j) = at(i + 1, j) || (j < S && at(i, j + 1));
                }
            } else {
                at(i, j) = j < S && glob_name_matches(pp[i], sp[j]) && at(i + 1, j + 1);
            }
        }
    }
    return at(0, 0);
}

}  // namespace

bool glob_name_matches(std::string_view p, std::string_view s) {
    // One "*" remembered at a time: a later "*" can take up whatever an earlier would.
    size_t pi = 0, si = 0, star_p = std::string_view::npos, star_s = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi] == '*') {
            while (pi < p.size() && p[pi] == '*') pi++;
            star_p = pi;
            star_s = si;
            continue;
        }
        size_t next = pi;
        if (pi < p.size() && one_char(p, &next, s[si])) {
            pi = next;
            si++;
            continue;
        }
        if (star_p == std::string_view::npos) return false;
        pi = star_p;
        si = ++star_s;
    }
    while (pi < p.size() && p[pi] == '*') pi++;
    return pi == p.size();
}

void glob_char_set(std::string_view p, size_t* pi, bool bytes[256]) {
    size_t next = *pi;
    for (int c = 0; c < 256; c++) {
        next = *pi;
        bytes[c] = one_char(p, &next, char(c));
    }
    *pi = next;  // where one character ends does not depend on the byte
}

bool parse_exclude_pattern(std::string_view text, ExcludePattern* out) {
    ExcludePattern x;
    x.text = std::string(text);
    std::string_view t = text;
    if (!t.empty() && t.back() == '/') {
        x.folders_only = true;
        while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    }
    if (!t.empty() && t.front() == '/') {
        x.anchored = true;
        while (!t.empty() && t.front() == '/') t.remove_prefix(1);
    }
    if (t.empty()) return false;
    if (t.find('/') != std::string_view::npos) x.anchored = true;
    std::vector<std::string_view> parts;
    split(t, &parts);
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        x.parts.emplace_back(part);
        if (part.find_first_of("*?[\\") == std::string_view::npos) x.literals.emplace_back(part);
    }
    // The literal run after the last special character of the last part.
    const std::string& last = x.parts.back();
    size_t k = last.size();
    while (k > 0 && !is_special(last[k - 1])) k--;
    // Classes and escapes are left to the full match.
    bool plain = last.find_first_of("[\\") == std::string::npos;
    if (plain && (k == 0 || last[k - 1] == '*') && last != "**") x.tail = last.substr(k);
    *out = std::move(x);
    return true;
}

bool exclude_matches(const ExcludePattern& p, std::string_view rel, std::string_view name, bool is_folder) {
    if (p.folders_only && !is_folder) return false;
    if (!p.tail.empty() && (name.size() < p.tail.size() || name.substr(name.size() - p.tail.size()) != p.tail))
        return false;
    if (!p.anchored) return glob_name_matches(p.parts[0], name);
    // Refusals that need no table: the last part against the name, the literal parts against the path.
    if (p.parts.back() != "**" && !glob_name_matches(p.parts.back(), name)) return false;
    for (const std::string& l : p.literals)
        if (rel.find(l) == std::string_view::npos) return false;
    static thread_local std::vector<std::string_view> parts;
    split(rel, &parts);
    return parts_match(p.parts, parts);
}

std::vector<std::string> exclude_file_lines(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        out.emplace_back(line);
    }
    return out;
}
