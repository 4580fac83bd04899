#pragma once
#include <string>

#include "toolkit/style.h"

namespace xf {

// The text shortened to fit avail pixels, with "..." when there is room for it.
std::string fit_text(const SStyle& style, const std::string& text, int avail);

}  // namespace xf
