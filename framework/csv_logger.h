#pragma once
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// Append-only CSV event log: "timestamp,app,event" plus the application's columns.
// Not locked itself; concurrent callers hold g_log_mu around every call.
struct PvCsvLogger {
    std::FILE* fp = nullptr;
    std::string app;
    std::vector<std::string> columns;
    bool closed = true;
    bool write_failed = false;  // a row or the header did not reach the file

    PvCsvLogger() = default;
    PvCsvLogger(const PvCsvLogger&) = delete;
    PvCsvLogger& operator=(const PvCsvLogger&) = delete;
    ~PvCsvLogger();

    bool open(const std::string& path, const std::string& app, const std::vector<std::string>& columns,
              std::string& err);
    // False when the row could not be written completely (a full disk, say).
    bool log(const std::vector<std::string>& values, const char* event);
    std::string header() const;
    // Writes the "shutdown" row and closes; does nothing when not open.
    bool close();
};

extern PvCsvLogger g_logger;
extern std::mutex g_log_mu;
