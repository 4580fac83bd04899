/*
 * Appends rows to a CSV file whose first line must match the configured columns. open compares
 * that line, or writes it when there is none; log adds a row and flushes it; close sends a last
 * row through log before it releases the file. A failed write sets write_failed, which stays set
 * until the next open that succeeds.
 */
#include "framework/csv_logger.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "framework/framework_platform.h"
#include "framework/make_parents.h"

PvCsvLogger g_logger;
std::mutex g_log_mu;

PvCsvLogger::~PvCsvLogger() {
    close();
}

std::string PvCsvLogger::header() const {
    std::string h = "timestamp,app,event";
    for (const std::string& c : columns) h += "," + c;
    return h;
}

// A missing file and an empty one both give false, and for both open then writes the header.
static bool read_first_line(const std::string& path, std::string& line) {
    std::FILE* f = pv_fopen(path, "r");
    if (!f) return false;
    char buf[4096];
    bool got = std::fgets(buf, sizeof buf, f) != nullptr;
    std::fclose(f);
    if (!got) return false;
    line = buf;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return true;
}

bool PvCsvLogger::open(const std::string& path, const std::string& app_name,
                       const std::vector<std::string>& cols, std::string& err) {
    // Set before the check, since header() builds the expected line from columns; they stay
    // changed even when open refuses the file.
    app = app_name;
    columns = cols;
    pv_make_parents(path);

    std::string first;
    bool has_header = read_first_line(path, first);
    if (has_header && first != header()) {
        err = "logging file " + path + " exists with different header '" + first + "', expected '" + header() +
              "'; refusing to append/truncate";
        return false;
    }
    std::FILE* f = pv_fopen(path, "a");
    if (!f) {
        err = "cannot open logging file " + path + ": " + std::strerror(errno);
        return false;
    }
    fp = f;
    closed = false;
    write_failed = false;
    if (!has_header) {
        std::string line = header() + "\n";
        // A failed header write does not make open fail; it shows only in write_failed.
        if (std::fwrite(line.data(), 1, line.size(), fp) != line.size() || std::fflush(fp) != 0) write_failed = true;
    }
    return true;
}

bool PvCsvLogger::log(const std::vector<std::string>& values, const char* event) {
    // Without an open file a row counts as written, so callers need not ask whether logging is on.
    if (!fp) return true;
    std::tm tm{};
    char stamp[32] = "";
    if (pv_utc_now(tm)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::string row = std::string(stamp) + "," + app + "," + event;
    // Missing values become empty fields and surplus ones are dropped: three columns and no values
    // end the row in ",,,".
    for (size_t k = 0; k < columns.size(); ++k) row += "," + (k < values.size() ? values[k] : std::string());
    row += "\n";
    bool ok = std::fwrite(row.data(), 1, row.size(), fp) == row.size();
    // The flush stands before ok in the test so that it runs even after a short write.
    ok = std::fflush(fp) == 0 && ok;
    if (!ok) write_failed = true;
    return ok;
}

bool PvCsvLogger::close() {
    if (!fp || closed) return true;
    // Must come before fclose, as log writes through fp.
    bool ok = log({}, "shutdown");
    ok = std::fclose(fp) == 0 && ok;
    fp = nullptr;
    closed = true;
    return ok;
}
