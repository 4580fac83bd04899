#include "manifest/progress_line.h"

#include <algorithm>
#include <cstdio>

#include "manifest/manifest.h"
#include "manifest/platform.h"
#include "manifest/start_thread.h"

namespace {

bool g_progress = false;
std::atomic<bool> g_watched{false};

// The line of the run going on, for progress_now; one run at a time counts.
std::mutex g_live_mu;
ProgressLine* g_live = nullptr;

constexpr auto kInterval = std::chrono::milliseconds(100);

std::string human_bytes(double b) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    int u = 0;
    while (b >= 1024 && u < 5) {
        b /= 1024;
        u++;
    }
    char buf[32];
    snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", b, units[u]);
    return buf;
}

// Bytes of the UTF-8 sequence starting with lead, or 0 for a byte that starts none.
size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

struct Glyph {
    std::string bytes;
    int width;
};

// Characters as a terminal shows them; anything but plain text becomes "?".
// A non-ASCII character counts two columns: East Asian ones take two, and a
// line that wraps could not be taken back with a carriage return.
std::vector<Glyph> glyphs(const std::string& s) {
    std::vector<Glyph> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        size_t n = sequence_length(c);
        bool whole = n > 0 && i + n <= s.size();
        for (size_t k = 1; whole && k < n; k++) whole = ((unsigned char)s[i + k] & 0xC0) == 0x80;
        if (!whole) {
            out.push_back({"?", 1});
            i++;
        } else if (n == 1) {
            out.push_back({c < 0x20 || c == 0x7F ? "?" : std::string(1, char(c)), 1});
            i++;
        } else if (n == 2 && c == 0xC2 && (unsigned char)s[i + 1] < 0xA0) {
            out.push_back({"?", 1});  // C1 control characters
            i += 2;
        } else {
            out.push_back({s.substr(i, n), 2});
            i += n;
        }
    }
    return out;
}

// Back to the line's start over columns blanks.
std::string blanked(int columns) {
    std::string s(size_t(std::max(columns, 0)) + 2, ' ');
    s.front() = '\r';
    s.back() = '\r';
    return s;
}

}  // namespace

void manifest_set_progress(bool on) { g_progress = on; }

std::string progress_text(uint64_t files, uint64_t bytes, double seconds, const std::string& path, int columns) {
    double rate = seconds > 0 ? double(bytes) / seconds : 0;
    char head[96];
    snprintf(head, sizeof head, "%llu files, %s, %s/s", (unsigned long long)files, human_bytes(double(bytes)).c_str(),
             human_bytes(rate).c_str());
    std::string text = head;
    int room = columns - 1 - int(text.size());
    if (room < 0) return text.substr(0, columns > 1 ? size_t(columns - 1) : 0);
    std::vector<Glyph> g = glyphs(path);
    int width = 0;
    for (const Glyph& x : g) width += x.width;
    room -= 2;  // the blanks before the path
    const int dots = 3;
    if (g.empty() || (width > room && room < dots + 2)) return text;
    text += "  ";
    size_t first = 0;
    if (width > room) {
        // Keep the end, where the file's own name is.
        while (first < g.size() && width > room - dots) width -= g[first++].width;
        text += "...";
    }
    for (size_t i = first; i < g.size(); i++) text += g[i].bytes;
    return text;
}

void ProgressSlot::add_bytes(uint64_t n, const char* path) {
    bytes.store(bytes.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    if (line->wants_path()) line->take_path(path);
}

ProgressLine::ProgressLine(size_t slots, bool terminal)
    : slots_(slots ? slots : 1), terminal_(terminal), start_(std::chrono::steady_clock::now()) {
    for (ProgressSlot& s : slots_) s.line = this;
    {
        std::lock_guard<std::mutex> lock(g_live_mu);
        g_live = this;
    }
    if (!terminal_) return;
    draw();
    // Without its ticker the line is drawn once and stays as it is.
    start_thread(&ticker_, [this] { tick(); });
}

ProgressLine::~ProgressLine() {
    {
        std::lock_guard<std::mutex> lock(g_live_mu);
        if (g_live == this) g_live = nullptr;
    }
    if (!terminal_) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (ticker_.joinable()) ticker_.join();
    platform_erase_on_interrupt(nullptr, 0);
    if (drawn_width_ > 0) {
        // Never past the edge of a terminal made narrower meanwhile: that would wrap.
        std::string erase = blanked(std::min(drawn_width_, platform_terminal_columns() - 1));
        fwrite(erase.data(), 1, erase.size(), stderr);
        fflush(stderr);
    }
}

void ProgressLine::take_path(const char* path) {
    if (!want_path_.exchange(false, std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(mu_);
    path_ = path;
}

void ProgressLine::tick() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!cv_.wait_for(lock, kInterval, [this] { return stop_; })) {
        lock.unlock();
        draw();
        lock.lock();
    }
}

void ProgressLine::read(uint64_t* files, uint64_t* bytes, double* seconds, std::string* path) {
    *files = *bytes = 0;
    for (const ProgressSlot& s : slots_) {
        *files += s.files.load(std::memory_order_relaxed);
        *bytes += s.bytes.load(std::memory_order_relaxed);
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        *path = path_;
    }
    want_path_.store(true, std::memory_order_relaxed);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressLine::draw() {
    uint64_t files = 0, bytes = 0;
    double seconds = 0;
    std::string path;
    read(&files, &bytes, &seconds, &path);
    int columns = platform_terminal_columns();
    std::string text = progress_text(files, bytes, seconds, path, columns);
    // Blank what the last line covered, then write the new one from the start.
    std::string out = blanked(std::min(drawn_width_, columns - 1));
    out += text;
    drawn_width_ = columns - 1;
    // Ctrl-C takes the line away before the process ends, from before it is written.
    std::string erase = blanked(drawn_width_);
    platform_erase_on_interrupt(erase.data(), erase.size());
    fwrite(out.data(), 1, out.size(), stderr);
    fflush(stderr);
}

std::unique_ptr<ProgressLine> progress_line_if_wanted(size_t slots) {
    const bool terminal = g_progress && platform_stderr_is_terminal();
    if (!terminal && !g_watched.load()) return nullptr;
    return std::make_unique<ProgressLine>(slots, terminal);
}

void progress_set_watched(bool on) { g_watched.store(on); }

bool progress_now(ProgressNow* out) {
    std::lock_guard<std::mutex> lock(g_live_mu);
    if (!g_live) return false;
    g_live->read(&out->files, &out->bytes, &out->seconds, &out->path);
    return true;
}
