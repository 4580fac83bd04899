// Pixmaps, bitmaps and client-side images with their transfer to and from drawables.
#include <cstdlib>
#include <cstring>

#include "xwin32/layer.h"

using namespace xw;

namespace {

// Moves pixels between client images, pixmaps and other drawables. A drawable holds one 32-bit
// word per pixel with no row padding, even at depth 1, while an XImage packs either one bit or 32
// bits per pixel. Transfers out of an image go through XGetPixel, which relies on this bounds
// check and hides the difference. Pixmaps live in g_drawables and are named by position; images
// are heap blocks that XDestroyImage frees.
bool inside(const XImage* image, int x, int y) {
    return image && image->data && x >= 0 && y >= 0 && x < image->width && y < image->height;
}

// Does no bounds check, so inside must have passed first. With 2 bytes per line, x = 10 and y = 3
// lead to byte 7.
uint8_t* byte_of(XImage* image, int x, int y) {
    return reinterpret_cast<uint8_t*>(image->data) + static_cast<size_t>(y) * image->bytes_per_line + x / 8;
}

uint32_t* word_of(XImage* image, int x, int y) {
    return reinterpret_cast<uint32_t*>(image->data + static_cast<size_t>(y) * image->bytes_per_line +
                                       static_cast<size_t>(x) * 4);
}

// Clips at the destination pixel by pixel: with dest_x = -2 and width 5, the first two source
// columns are skipped and the next three land in columns 0 to 2. Source positions outside the
// image read as 0 and are written as such.
void fill_from_image(uint32_t* dest, int dest_stride, int dest_w, int dest_h, int dest_x, int dest_y,
                     XImage* image, int src_x, int src_y, int width, int height) {
    for (int i = 0; i < height; ++i) {
        int row = dest_y + i;
        if (row < 0 || row >= dest_h) continue;
        for (int m = 0; m < width; ++m) {
            int col = dest_x + m;
            if (col < 0 || col >= dest_w) continue;
            dest[static_cast<size_t>(row) * dest_stride + col] =
                static_cast<uint32_t>(XGetPixel(image, src_x + m, src_y + i));
        }
    }
}

}  // namespace

Pixmap XCreatePixmap(Display*, Drawable, unsigned width, unsigned height, unsigned depth) {
    Lock lock(mu());
    auto d = std::make_unique<DrawableImpl>();
    d->depth = depth;
    if (!make_dib(*d, static_cast<int>(width), static_cast<int>(height))) return 0;
    fill_pixels(*d, 0);
    g_drawables.push_back(std::move(d));
    // The id is the index plus one, which leaves 0 to mean failure. Removing an entry from the
    // list would shift the ids of all later ones.
    return static_cast<Pixmap>(g_drawables.size());
}

Pixmap XCreateBitmapFromData(Display* display, Drawable d, const char* data, unsigned width, unsigned height) {
    Pixmap p = XCreatePixmap(display, d, width, height, 1);
    if (!p) return 0;
    Lock lock(mu());
    DrawableImpl* bm = lookup_pixels(p);
    // Without data the bitmap is still returned, with every pixel 0.
    if (!bm || !data) return p;
    // Source rows are padded to whole bytes, lowest bit leftmost: a width of 10 takes 2 bytes, and
    // a byte 0x05 sets pixels 0 and 2.
    const unsigned stride = (width + 7) / 8;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    for (unsigned i = 0; i < height; ++i)
        for (unsigned j = 0; j < width; ++j)
            bm->bits[static_cast<size_t>(i) * width + j] = (bytes[i * stride + j / 8] >> (j % 8)) & 1u;
    // The pixels were written straight to memory, so the change has to be reported by hand.
    note_drawn(*bm);
    return p;
}

int XFreePixmap(Display*, Pixmap pixmap) {
    Lock lock(mu());
    DrawableImpl* d = lookup(pixmap);
    // Windows and the root share the id space with pixmaps and are refused here.
    if (!d || d->is_window || d->is_root) return 0;
    // The pixels go but the list entry stays, which keeps other ids valid.
    release_dib(*d);
    return 1;
}

// The image adopts data without copying it. As XDestroyImage passes it to free, it must come from
// malloc or be detached first.
XImage* XCreateImage(Display*, Visual*, unsigned depth, int format, int offset, char* data, unsigned width,
                     unsigned height, int bitmap_pad, int bytes_per_line) {
    auto* image = static_cast<XImage*>(std::calloc(1, sizeof(XImage)));
    if (!image) return nullptr;
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->xoffset = offset;
    image->format = format;
    image->data = data;
    image->bitmap_unit = 32;
    image->depth = static_cast<int>(depth);
    image->bitmap_pad = bitmap_pad ? bitmap_pad : 32;
    // When no line length is given, rows are packed: a width of 10 takes 2 bytes at depth 1 and 40
    // at greater depths.
    if (depth < 2) {
        image->bits_per_pixel = 1;
        image->bytes_per_line = bytes_per_line ? bytes_per_line : static_cast<int>((width + 7) / 8);
    } else {
        image->bits_per_pixel = 32;
        image->bytes_per_line = bytes_per_line ? bytes_per_line : static_cast<int>(4 * width);
    }
    image->red_mask = 0xff0000;
    image->green_mask = 0x00ff00;
    image->blue_mask = 0x0000ff;
    image->byte_order = LSBFirst;
    image->bitmap_bit_order = LSBFirst;
    return image;
}

int XDestroyImage(XImage* image) {
    if (!image) return 0;
    // A caller that keeps its pixel buffer sets data to null beforehand; free ignores null.
    std::free(image->data);
    std::free(image);
    return 1;
}

unsigned long XGetPixel(XImage* image, int x, int y) {
    if (!inside(image, x, y)) return 0;
    // The lowest bit is the leftmost pixel, so x = 10 reads bit 2 of the row's second byte.
    if (image->bits_per_pixel == 1) return (*byte_of(image, x, y) >> (x % 8)) & 1u;
    // The top byte holds no colour and is masked off, so pixels compare equal whatever it
    // contains.
    return *word_of(image, x, y) & 0xffffffu;
}

int XPutPixel(XImage* image, int x, int y, unsigned long pixel) {
    if (!inside(image, x, y)) return 0;
    // Any nonzero pixel value sets the bit.
    if (image->bits_per_pixel == 1) {
        uint8_t bit = static_cast<uint8_t>(1u << (x % 8));
        uint8_t* b = byte_of(image, x, y);
        *b = pixel ? (*b | bit) : (*b & ~bit);
    } else {
        *word_of(image, x, y) = static_cast<uint32_t>(pixel);
    }
    return 1;
}

// Returns a copy with 32 bits per pixel whatever the drawable's depth. The plane mask is ignored.
XImage* XGetImage(Display*, Drawable drawable, int x, int y, unsigned width, unsigned height, unsigned long,
                  int format) {
    Lock lock(mu());
    DrawableImpl* d = lookup_pixels(drawable);
    if (!d) return nullptr;
    auto* image = static_cast<XImage*>(std::calloc(1, sizeof(XImage)));
    if (!image) return nullptr;
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->format = format;
    image->bitmap_unit = 32;
    image->bitmap_pad = 32;
    image->depth = 32;
    image->bytes_per_line = static_cast<int>(4 * width);
    image->bits_per_pixel = 32;
    image->red_mask = 0xff0000;
    image->green_mask = 0x00ff00;
    image->blue_mask = 0x0000ff;
    size_t bytes = 4 * static_cast<size_t>(width) * height;
    // malloc may return null for zero bytes, which would look like a failure, so an empty image
    // asks for one.
    image->data = static_cast<char*>(std::malloc(bytes ? bytes : 1));
    if (!image->data) {
        std::free(image);
        return nullptr;
    }
    auto* out = reinterpret_cast<uint32_t*>(image->data);
    for (unsigned i = 0; i < height; ++i) {
        // Widened before adding: y is signed and i unsigned, so -1 + 0 would otherwise wrap to
        // 4294967295. Pixels outside the drawable come back as 0.
        long long row = static_cast<long long>(y) + i;
        for (unsigned m = 0; m < width; ++m) {
            long long col = static_cast<long long>(x) + m;
            bool in = row >= 0 && row < d->height && col >= 0 && col < d->width;
            out[static_cast<size_t>(i) * width + m] = in ? d->bits[row * d->width + col] : 0;
        }
    }
    return image;
}

int XPutImage(Display*, Drawable drawable, GC gc, XImage* image, int src_x, int src_y, int dest_x, int dest_y,
              unsigned width, unsigned height) {
    Lock lock(mu());
    DrawableImpl* d = lookup_pixels(drawable);
    if (!d || !image || !image->data) return 0;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    GC g = resolve_gc(gc);
    note_drawn(*d, dest_x, dest_y, w, h);
    // With no clipping the pixels are written directly into the drawable's memory and no GDI state
    // is needed.
    if (!g || (!g->clip_mask && !g->has_clip_rects)) {
        fill_from_image(d->bits, d->width, d->width, d->height, dest_x, dest_y, image, src_x, src_y, w, h);
        return 1;
    }
    // Clipped: through a temporary bitmap, so the clip region decides which pixels land.
    DrawableImpl temp;
    if (!make_dib(temp, w, h)) return 0;
    fill_from_image(temp.bits, w, w, h, 0, 0, image, src_x, src_y, w, h);
    {
        // The inner block ends Applied before temp is released, so the target's DC is restored by
        // then.
        Applied applied(*d, *g, false);
        BitBlt(applied.dc(), dest_x, dest_y, w, h, temp.hdc, 0, 0, SRCCOPY);
    }
    // temp is not in g_drawables, so its bitmap is released here.
    release_dib(temp);
    return 1;
}
