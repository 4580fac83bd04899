#include "manifest/line_writer.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "manifest/manifest_format.h"
#include "manifest/manifest_notes.h"
#include "manifest/start_thread.h"

namespace {
// Notes the walk's thread fills before it hands them over: about stdio's
// 64 KiB of lines, so a failed write stops the walk about as soon as it did.
constexpr size_t kPiece = 1 << 16;
// Buffers waiting for the thread at most; the walk waits beyond.
constexpr size_t kMostWaiting = 8;
// Written bytes are sent on to the disk this many at a time.
constexpr uint64_t kBehind = 4 << 20;

// A note is a kind byte, then for a line its length and bytes; for an entry
// whether a stamp comes, the stamp's three numbers, and the hex digest and
// the name each with its length.
constexpr char kLine = 'L', kEntry = 'E';

template <class T>
void put_raw(std::string* s, T v) {
    s->append(reinterpret_cast<const char*>(&v), sizeof v);
}
template <class T>
T take_raw(const char** p) {
    T v;
    memcpy(&v, *p, sizeof v);
    *p += sizeof v;
    return v;
}
void put_bytes(std::string* s, std::string_view b) {
    put_raw(s, uint64_t(b.size()));
    s->append(b);
}
std::string_view take_bytes(const char** p) {
    size_t n = size_t(take_raw<uint64_t>(p));
    std::string_view b(*p, n);
    *p += n;
    return b;
}

// The lines the notes stand for, appended to text.
void make_lines(const std::string& notes, std::string* text) {
    const char* p = notes.data();
    const char* end = p + notes.size();
    while (p < end) {
        char kind = *p++;
        if (kind == kLine) {
            text->append(take_bytes(&p));
            continue;
        }
        FileStamp st;
        bool stamped = *p++ != 0;
        if (stamped) {
            st.size = take_raw<uint64_t>(&p);
            st.mtime_ns = take_raw<int64_t>(&p);
            st.ctime_ns = take_raw<int64_t>(&p);
        }
        std::string_view hex = take_bytes(&p);
        std::string_view name = take_bytes(&p);
        append_entry_line(text, stamped ? &st : nullptr, hex, name);
    }
}
}  // namespace

void append_entry_line(std::string* out, const FileStamp* stamp, std::string_view hex, std::string_view name) {
    if (stamp) append_stamp_note(out, *stamp);
    if (name_needs_escape(name)) {
        out->append("\\").append(hex).append("  ").append(escape_name(name)).push_back('\n');
    } else {
        out->append(hex).append("  ").append(name).push_back('\n');
    }
}

LineWriter::LineWriter(FILE* out) : out_(out) {
    filling_.reserve(kPiece + 4096);
    threaded_ = start_thread(&thread_, [this] { run(); });
}

void LineWriter::write_out(const std::string& notes) {
    if (error()) return;
    text_.clear();
    make_lines(notes, &text_);
    if (fwrite(text_.data(), 1, text_.size(), out_) != text_.size() || fflush(out_) != 0) {
        int err = errno ? errno : EIO;
        error_.store(err);
        return;
    }
    written_ += text_.size();
    if (written_ - behind_ >= kBehind) {
        platform_write_behind(out_, behind_, written_ - behind_);
        behind_ = written_;
    }
}

void LineWriter::run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        ready_.wait(lock, [&] { return stopping_ || !full_.empty(); });
        if (full_.empty()) return;
        std::string notes = std::move(full_.front());
        full_.pop_front();
        lock.unlock();
        write_out(notes);
        notes.clear();
        lock.lock();
        spare_.push_back(std::move(notes));
        room_.notify_one();
    }
}

void LineWriter::hand_over() {
    if (filling_.empty()) return;
    if (!threaded_) {
        write_out(filling_);
        filling_.clear();
        return;
    }
    std::string next;
    {
        std::unique_lock<std::mutex> lock(mu_);
        room_.wait(lock, [&] { return full_.size() < kMostWaiting; });
        full_.push_back(std::move(filling_));
        if (!spare_.empty()) {
            next = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    ready_.notify_one();
    filling_ = std::move(next);
    filling_.clear();
    if (filling_.capacity() < kPiece) filling_.reserve(kPiece + 4096);
}

bool LineWriter::noted() {
    if (filling_.size() >= kPiece) hand_over();
    return !error();
}

bool LineWriter::put(std::string_view line) {
    if (error()) return false;
    filling_.push_back(kLine);
    put_bytes(&filling_, line);
    return noted();
}

bool LineWriter::put_entry(const FileStamp* stamp, std::string_view hex, std::string_view name) {
    if (error()) return false;
    filling_.push_back(kEntry);
    filling_.push_back(stamp ? 1 : 0);
    if (stamp) {
        put_raw(&filling_, stamp->size);
        put_raw(&filling_, stamp->mtime_ns);
        put_raw(&filling_, stamp->ctime_ns);
    }
    put_bytes(&filling_, hex);
    put_bytes(&filling_, name);
    return noted();
}

int LineWriter::finish() {
    hand_over();
    if (threaded_) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stopping_ = true;
        }
        ready_.notify_one();
        thread_.join();
        threaded_ = false;
    }
    return error();
}
