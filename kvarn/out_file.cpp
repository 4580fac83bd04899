/*
 * Gathers small writes in a buffer of up to 1 MiB and passes larger ones straight to the
 * descriptor. Patching goes through the same buffer first, so bytes reach the file in the order
 * they were given.
 */
#include "kvarn/out_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvarn {

namespace {
constexpr size_t kBuffer = 1 << 20;

bool write_all(int fd, const uint8_t* p, size_t len, std::string& err) {
    while (len) {
        ssize_t n = ::write(fd, p, len);
        // A signal may interrupt a write before any byte is taken, so it is tried again; a write
        // of zero bytes is reported as EIO rather than looped on.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = strerror(n < 0 ? errno : EIO);
            return false;
        }
        p += n;
        len -= size_t(n);
    }
    return true;
}
}  // namespace

bool OutFile::write(const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    pos_ += len;
    if (buf_.size() + len > kBuffer) {
        if (!flush()) return false;
        if (len >= kBuffer) return write_all(fd_, p, len, err_);
    }
    buf_.insert(buf_.end(), p, p + len);
    return true;
}

bool OutFile::flush() {
    bool ok = write_all(fd_, buf_.data(), buf_.size(), err_);
    buf_.clear();
    return ok;
}

bool OutFile::patch(uint64_t offset, const void* data, size_t len) {
    // The bytes to be patched may still be in the buffer. pwrite leaves the descriptor's own
    // offset alone, so later writes continue where they were.
    if (!flush()) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (len) {
        ssize_t n = ::pwrite(fd_, p, len, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err_ = strerror(n < 0 ? errno : EIO);
            return false;
        }
        p += n;
        len -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

}  // namespace kvarn
