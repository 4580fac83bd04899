/*
 * UTF-8 paths with non-ASCII names go through the screenshot writer and the CSV logger, and the
 * results are looked up in two ways. read_all opens them with pv_fopen, while std::filesystem
 * looks for the same name on its own. The second way matters: if writing and reading garbled a
 * name alike, the contents would still match.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/csv_logger.h"
#include "framework/framework_platform.h"
#include "framework/png_encode.h"
#include "framework/png_writer.h"
#include "tests/support/test_folder.h"

namespace fs = std::filesystem;

namespace {

// The program's paths are UTF-8 strings; std::filesystem takes them as char8_t.
std::string utf8(const fs::path& p) {
    // The generic form has "/" between folders on Windows too, matching the separators the tests
    // append.
    std::u8string s = p.generic_u8string();
    return std::string(s.begin(), s.end());
}
// A char8_t string is always read as UTF-8, whereas a plain char string would go through the code
// page on Windows.
fs::path from_utf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

struct TempDir : TestFolder {
    TempDir() : TestFolder("ts-names-") {}
};

// A failed open returns a message that cannot equal the expected content, so the reason shows up
// in the failed comparison.
std::string read_all(const std::string& path) {
    std::string out;
    std::FILE* f = pv_fopen(path, "rb");
    if (!f) return "(cannot open " + path + ")";
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
}

// The names cover two-, three- and four-byte UTF-8 sequences. The four-byte one needs a surrogate
// pair in UTF-16.
const char* const kFolders[] = {"caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80 smile",
                                "\xCE\xA9-\xD0\x96-\xE4\xB8\xAD"};

}  // namespace

// The screenshot and its parent folders keep every character of their names.
TEST(UnicodePaths, ScreenshotAndItsFolders) {
    TempDir t;
    for (const char* folder : kFolders) {
        std::string target = utf8(t.path) + "/" + folder + "/\xE2\x9C\x93 shot.png";
        std::string err;
        ASSERT_TRUE(pv_write_png_rgb(target, 1, 1, {0xFF, 0, 0}, err)) << err;
        std::vector<uint8_t> png = pv_png_encode(1, 1, {0xFF, 0, 0});
        EXPECT_EQ(read_all(target), std::string(png.begin(), png.end())) << target;
        EXPECT_TRUE(fs::is_regular_file(from_utf8(target))) << target;
    }
}

TEST(UnicodePaths, CsvLogInUnicodeFolders) {
    TempDir t;
    std::string path = utf8(t.path) + "/" + kFolders[1] + "/" + kFolders[2] + "/log \xC3\xA9.csv";
    PvCsvLogger log;
    std::string err;
    ASSERT_TRUE(log.open(path, "app", {"n"}, err)) << err;
    EXPECT_TRUE(log.log({"1"}, "sample"));
    // Closing first releases the file before it is read and opened again.
    EXPECT_TRUE(log.close());
    EXPECT_TRUE(fs::is_regular_file(from_utf8(path)));
    std::string first = read_all(path);
    // Only the header is compared, since the rows below it carry time stamps.
    first = first.substr(0, first.find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();  // text mode on Windows
    EXPECT_EQ(first, "timestamp,app,event,n");
    // Reopening finds the header it wrote.
    PvCsvLogger again;
    EXPECT_TRUE(again.open(path, "app", {"n"}, err)) << err;
    again.close();
}
