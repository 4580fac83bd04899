#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvarn {

// Buffered writes to a file descriptor, with patching of bytes already written.
class OutFile {
public:
    explicit OutFile(int fd) : fd_(fd) {}
    bool write(const void* data, size_t len);
    bool flush();
    bool patch(uint64_t offset, const void* data, size_t len);
    uint64_t position() const { return pos_; }
    int fd() const { return fd_; }
    const std::string& error() const { return err_; }

private:
    int fd_;
    std::vector<uint8_t> buf_;
    uint64_t pos_ = 0;
    std::string err_;
};

}  // namespace kvarn
