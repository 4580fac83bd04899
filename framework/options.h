/*
 * Carries the parsed command-line settings in one global, g_opts, from which the service thread
 * reads the log and screenshot paths, the interval and the verbosity.
 */
#pragma once
#include <string>
#include <vector>

struct PvTheme;

struct PvOptions {
    const PvTheme* theme = nullptr;
    int width = 0;
    int height = 0;
    bool fullscreen = false;
    // Empty means no screenshot is taken.
    std::string screenshot_path;
    int verbosity = 0;
    // Empty means no CSV log; with screenshot_path empty too, the service thread is not started.
    std::string log_path;
    double interval = 5.0;  // seconds
    std::string render_mode;
    bool prerender = false;
    std::vector<std::string> app_args;
};

extern PvOptions g_opts;

// 0 go on, 1 printed help/version/theme list (exit 0), 2 error printed (exit 2).
int pv_options_parse(int argc, char** argv, const char* app_name, const char* app_version,
                     const char* app_usage, const std::vector<std::string>& app_options,
                     const std::vector<std::string>& log_columns, PvOptions& opts);

std::string pv_options_usage(const char* app_name, const char* app_usage,
                             const std::vector<std::string>& log_columns);
