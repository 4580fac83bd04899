/*
 * Shortens text until its measured width fits a number of pixels, either from the end or out of
 * the middle of one chosen word. fit_middle falls back on fit_text when emptying that word is not
 * enough.
 */
#include "toolkit/fit_text.h"

#include "toolkit/render_cache.h"

namespace xf {

// Drops bytes from the end and measures again each time. If not even the dots fit, the text is cut
// without them and may end up empty.
std::string fit_text(const SStyle& style, const std::string& text, int avail) {
    if (avail <= 0) return "";
    auto width = [&](const std::string& s) { return text_width_cached(style.font, s); };
    if (width(text) <= avail) return text;
    std::string rest = text;
    if (avail >= width("...")) {
        while (!rest.empty() && width(rest + "...") > avail) rest.pop_back();
        return rest + "...";
    }
    while (!rest.empty() && width(rest) > avail) rest.pop_back();
    return rest;
}

namespace {

bool continues(const std::string& s, size_t i) { return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; }

// The word to shorten as [begin, end) of text.
void longest_path_word(const std::string& text, size_t* begin, size_t* end) {
    size_t best_b = 0, best_e = 0;
    bool best_slash = false;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            i++;
            continue;
        }
        size_t j = i;
        bool slash = false;
        for (; j < text.size() && text[j] != ' '; j++) slash = slash || text[j] == '/' || text[j] == '\\';
        // A word with a slash beats a longer one without: in "saved /a/b quickly" the 4 bytes of
        // "/a/b" win. Equal lengths keep the earlier word.
        if ((slash && !best_slash) || (slash == best_slash && j - i > best_e - best_b)) {
            best_b = i;
            best_e = j;
            best_slash = slash;
        }
        i = j;
    }
    *begin = best_b;
    *end = best_e;
}

}  // namespace

std::string fit_middle(const SStyle& style, const std::string& text, int avail) {
    auto width = [&](const std::string& s) { return text_width_cached(style.font, s); };
    if (avail <= 0) return "";
    if (width(text) <= avail) return text;
    size_t b = 0, e = 0;
    longest_path_word(text, &b, &e);
    const size_t len = e - b;
    // keep bytes of the word, half from its start and half from its end, on character bounds.
    auto shortened = [&](size_t keep) {
        // Keeping 7 bytes means 3 from the start and 4 from the end; moving to character bounds
        // only ever keeps fewer.
        size_t head = keep / 2, tail = keep - head;
        while (head > 0 && continues(text, b + head)) head--;
        size_t from = e - tail;
        while (from < e && continues(text, from)) from++;
        return text.substr(0, b + head) + "..." + text.substr(from);
    };
    if (len > 1 && width(shortened(0)) <= avail) {
        // Keeping all len bytes would only add dots, so the search stops at len - 1. mid rounds
        // up: with lo 3 and hi 4 it is 4, whereas rounding down would repeat 3 forever.
        size_t lo = 0, hi = len - 1;  // shortened(lo) fits
        while (lo < hi) {
            const size_t mid = (lo + hi + 1) / 2;
            if (width(shortened(mid)) <= avail) {
                lo = mid;
            } else {
                hi = mid - 1;
            }
        }
        return shortened(lo);
    }
    return fit_text(style, len > 1 ? shortened(0) : text, avail);
}

}  // namespace xf
