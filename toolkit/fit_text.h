#pragma once
#include <string>

#include "toolkit/style.h"

namespace xf {

// The text shortened to fit avail pixels, with "..." when there is room for it.
std::string fit_text(const SStyle& style, const std::string& text, int avail);

// A status or summary line fitted to avail pixels: its path (the longest word
// holding a slash, else the longest word) gives up characters from its middle
// for "...", so the file's name and the words around it, the reason among
// them, stay whole; only when that is not enough is the end cut.
std::string fit_middle(const SStyle& style, const std::string& text, int avail);

}  // namespace xf
