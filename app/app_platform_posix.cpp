/*
 * Passes argument words and output bytes through unchanged, so no word is refused here.
 */
#include "app/app_platform.h"

bool app_arguments(int argc, char** argv, std::vector<std::string>* out) {
    out->assign(argv, argv + argc);
    return true;
}

void app_console_utf8() {}

void app_write(std::FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }
