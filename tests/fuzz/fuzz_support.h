#pragma once
// Helpers the fuzz targets share: a private scratch folder, files from bytes,
// argument lists from NUL-separated bytes, and a finding that stops the run.
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz {

namespace fs = std::filesystem;

// A folder of this process below $TMPDIR (or /tmp), removed when the process exits.
inline const std::string& scratch() {
    // Never freed: the exit handler below still needs it after static destructors ran.
    static const std::string& dir = *new std::string([] {
        const char* tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ts-fuzz-XXXXXX";
        if (!mkdtemp(templ.data())) {
            perror("mkdtemp");
            abort();
        }
        atexit([] {
            std::error_code ec;
            fs::remove_all(scratch(), ec);
        });
        return templ;
    }());
    return dir;
}

inline void write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) {
        perror(path.c_str());
        abort();
    }
}

// "a\0b\0c" -> {"a", "b", "c"}; a trailing NUL ends the last word.
inline std::vector<std::string> words(const uint8_t* data, size_t size) {
    std::vector<std::string> out;
    std::string w;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            out.push_back(w);
            w.clear();
        } else {
            w += char(data[i]);
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

// Reported through the sanitizers' stream: the runs close standard error.
[[noreturn]] inline void finding(const std::string& what) {
    __sanitizer_report_error_summary(("fuzz finding: " + what).c_str());
    abort();
}

}  // namespace fuzz
