#include "toolkit/fit_text.h"

#include "toolkit/render_cache.h"

namespace xf {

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

}  // namespace xf
