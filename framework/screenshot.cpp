/*
 * Takes a picture of a window through Xlib, turns it into RGB bytes and hands them to
 * pv_write_png_rgb. A capture with no lit pixel is taken again, up to three captures in all. On
 * failure err holds the reason and the result is false.
 */
#include "framework/screenshot.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "framework/png_writer.h"
#include "toolkit/image_read.h"

// Fills rgb from the image; false when every channel byte is zero.
static bool image_to_rgb(XImage* image, int width, int height, std::vector<uint8_t>& rgb) {
    rgb.assign(3 * static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    bool any = false;
    size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The pixel is read as 0xRRGGBB and higher bits are dropped: 0xFF8000 gives 255, 128,
            // 0.
            unsigned long p = XGetPixel(image, x, y);
            rgb[i++] = static_cast<uint8_t>(p >> 16);
            rgb[i++] = static_cast<uint8_t>(p >> 8);
            rgb[i++] = static_cast<uint8_t>(p);
            any = any || (p & 0xFFFFFFu) != 0;
        }
    }
    return any;
}

bool pv_screenshot_window(Display* dpy, Window window, int width, int height, const std::string& path,
                          std::string& err) {
    XWindowAttributes attrs;
    // The size the window has now replaces the arguments; the service thread passes 0 by 0 and
    // relies on this.
    if (XGetWindowAttributes(dpy, window, &attrs)) {
        width = attrs.width;
        height = attrs.height;
    }
    std::vector<uint8_t> rgb;
    for (int attempt = 0;; ++attempt) {
        // Pending requests reach the server first, then the pause leaves time for drawing to land.
        // Three attempts therefore take at least 900 ms.
        XSync(dpy, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // A window partly off the screen is an X error, not a fatal one here.
        XImage* image = xf::get_image_checked(dpy, window, 0, 0, static_cast<unsigned>(width),
                                              static_cast<unsigned>(height));
        if (!image) {
            err = "XGetImage failed";
            return false;
        }
        bool lit = image_to_rgb(image, width, height, rgb);
        // Freed before the result is judged, so that no way out of the loop leaks the image.
        XDestroyImage(image);
        if (lit) break;
        if (attempt >= 2) {
            err = "screenshot is solid black after retries";
            return false;
        }
    }
    return pv_write_png_rgb(path, width, height, rgb, err);
}
