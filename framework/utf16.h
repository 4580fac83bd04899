#pragma once
// Paths are UTF-8 inside the program; Windows takes UTF-16 at the call. The
// conversions are plain code, the same on both builds, so their tests run on
// Linux too. std::wstring holds UTF-16 code units (on Windows that is wchar_t).
#include <string>
#include <string_view>

// False for bytes that are not UTF-8 (overlong forms and surrogates included).
bool pv_utf8_to_utf16(std::string_view s, std::wstring* out);

// False for an unpaired surrogate, which has no UTF-8 form.
bool pv_utf16_to_utf8(std::wstring_view s, std::string* out);

// For messages: like pv_utf16_to_utf8, with each unpaired surrogate written as \uXXXX.
std::string pv_utf16_shown(std::wstring_view s);
