#include "app/fmt.h"

#include <cstdarg>
#include <cstdio>

std::string fmt(const char* format, ...) {
    char buf[8192];
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    std::string out;
    if (n >= 0 && size_t(n) < sizeof buf) {
        out.assign(buf, size_t(n));
    } else if (n >= 0) {
        // A line that names a long path comes out whole, never cut off without its newline.
        out.resize(size_t(n) + 1);
        vsnprintf(out.data(), out.size(), format, again);
        out.resize(size_t(n));
    }
    va_end(again);
    return out;
}
