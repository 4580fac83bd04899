#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

// A folder of the test's own, new, removed with all it holds when it goes. The
// name comes from random_device and is drawn again while it is taken: under
// Wine (no address randomisation) names made from addresses and rand() came
// out the same in every run, and a test found what an earlier run, ended
// part-way, had left there.
struct TestFolder {
    std::filesystem::path path;
    explicit TestFolder(const std::string& prefix) {
        std::random_device rd;
        do path = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()) + "-" + std::to_string(rd()));
        while (!std::filesystem::create_directories(path));
    }
    ~TestFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
};
