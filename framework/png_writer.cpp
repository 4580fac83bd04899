/*
 * Checks the image, encodes it in memory and writes it to the file in one call. Each failure goes
 * through fail, which fills err and returns false. Once the file is open, a failed write, flush or
 * close also removes it.
 */
#include "framework/png_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/framework_platform.h"
#include "framework/make_parents.h"
#include "framework/png_encode.h"

static bool fail(std::string& err, const std::string& path, const std::string& why) {
    err = "cannot write screenshot " + path;
    if (!why.empty()) err += ": " + why;
    return false;
}

bool pv_write_png_rgb(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                      std::string& err) {
    // Dividing avoids an overflow in 3 * width * height. For 2x2, 12 bytes give 12 / 3 / 2 = 2
    // rows and pass, while 11 give 1 and are refused. The sign tests come first, so the divisor is
    // not zero.
    if (width <= 0 || height <= 0 || rgb.size() / 3 / static_cast<size_t>(width) < static_cast<size_t>(height))
        return fail(err, path, "invalid image " + std::to_string(width) + "x" + std::to_string(height));
    pv_make_parents(path);
    std::FILE* f = pv_fopen(path, "wb");
    if (!f) return fail(err, path, "");

    std::vector<uint8_t> png = pv_png_encode(width, height, rgb);
    errno = 0;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    ok = std::fflush(f) == 0 && ok;
    ok = !std::ferror(f) && ok;
    // Saved now, because fclose and the removal below may change errno.
    int write_errno = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        write_errno = errno;
    }
    if (!ok) {
        pv_remove_regular(path);  // no cut-off PNG left behind to pass for a screenshot
        return fail(err, path, write_errno ? std::strerror(write_errno) : "write failed");
    }
    return true;
}
