/*
 * The tests run PvCsvLogger on real files in a temporary folder and judge it by the text then
 * found on disk. A typical test opens a log, adds rows, reads the file with slurp, splits it with
 * lines_of and removes the changing time stamp with unstamped. Several tests read the file while
 * the logger is still open, so they also depend on a row having reached the file by the time log
 * returns.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "framework/csv_logger.h"
#include "tests/support/test_folder.h"

namespace fs = std::filesystem;

namespace {

// Tests declare it before the logger. Locals are destroyed in reverse order, so the logger's
// destructor writes its shutdown row before the folder's destructor runs.
struct TempDir : TestFolder {
    TempDir() : TestFolder("ts-csv-") {}
};

// Binary mode keeps "\r\n" as it is, which the untouched-file comparison needs. A missing file
// reads as an empty string, just like an empty one.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces earlier content. Binary mode stops Windows from turning "\n" into "\r\n", and the
// stream closes on return, so the logger finds the complete text.
void spit(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary);
    out << s;
}

// Accepts both line endings: "a\r\nb\n" gives {"a", "b"}. A final newline adds no empty entry, so
// sizes count real lines.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string l; std::getline(ss, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

// Matches exactly 20 characters, such as 2000-01-02T03:04:05Z. Only the shape is checked: month 99
// would pass.
const std::regex kStamp("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");

// Row without its time stamp, after checking the stamp's shape.
std::string unstamped(const std::string& row) {
    // 20 characters of stamp and one comma make 21, so the rest of the row starts at index 21.
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_GE(row.size(), 21u) << row;
    EXPECT_TRUE(std::regex_match(row.substr(0, 20), kStamp)) << row;
    EXPECT_EQ(row[20], ',') << row;
    return row.substr(21);
}

}  // namespace

TEST(CsvLogger, NewFileInMissingDirectories) {
    TempDir t;
    fs::path p = t.path.string() + "/out/logs/run.csv";
    PvCsvLogger lg;
    std::string err;
    ASSERT_TRUE(lg.open(p.string(), "app", {"cpu", "mem"}, err)) << err;
    EXPECT_FALSE(lg.closed);
    // One value for two columns: the row is padded to "5,". The next call passes one value too
    // many, and the third is dropped.
    lg.log({"5"}, "sample");
    lg.log({"1", "2", "3"}, "sample");
    lg.log({"7", "8"}, "tick");
    auto l = lines_of(slurp(p));
    // One header and three rows. The logger is still open, so there is no shutdown row yet.
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], "timestamp,app,event,cpu,mem");
    EXPECT_EQ(unstamped(l[1]), "app,sample,5,");
    EXPECT_EQ(unstamped(l[2]), "app,sample,1,2");
    EXPECT_EQ(unstamped(l[3]), "app,tick,7,8");
}

TEST(CsvLogger, NoColumnsGivesThreeFields) {
    TempDir t;
    fs::path p = t.path / "a.csv";
    PvCsvLogger lg;
    std::string err;
    ASSERT_TRUE(lg.open(p.string(), "treeseal", {}, err)) << err;
    EXPECT_EQ(lg.header(), "timestamp,app,event");
    lg.log({"ignored"}, "sample");
    auto l = lines_of(slurp(p));
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(unstamped(l[1]), "treeseal,sample");
}

TEST(CsvLogger, ExistingHeaderIsKeptWithEitherLineEnd) {
    for (const char* ending : {"\n", "\r\n"}) {
        TempDir t;
        fs::path p = t.path / "a.csv";
        spit(p, std::string("timestamp,app,event,x") + ending + "old row" + ending);
        PvCsvLogger lg;
        std::string err;
        ASSERT_TRUE(lg.open(p.string(), "app", {"x"}, err)) << err;
        lg.log({"1"}, "sample");
        auto l = lines_of(slurp(p));
        // A fourth line would mean that the header had been written again, which happens if the
        // "\r" is taken as part of the old header.
        ASSERT_EQ(l.size(), 3u);
        EXPECT_EQ(l[1], "old row");
        EXPECT_EQ(unstamped(l[2]), "app,sample,1");
    }
}

TEST(CsvLogger, EmptyFileGetsHeader) {
    TempDir t;
    fs::path p = t.path / "a.csv";
    spit(p, "");
    PvCsvLogger lg;
    std::string err;
    ASSERT_TRUE(lg.open(p.string(), "app", {"x"}, err)) << err;
    EXPECT_EQ(lines_of(slurp(p)), std::vector<std::string>{"timestamp,app,event,x"});
}

TEST(CsvLogger, DifferentHeaderIsRefusedAndFileUntouched) {
    // The match is exact: one trailing space, one missing column or unrelated text is enough for a
    // refusal.
    for (const std::string first : {"timestamp,app,event,x ", "timestamp,app,event", "hello"}) {
        TempDir t;
        fs::path p = t.path / "a.csv";
        std::string content = first + "\nrow\n";
        spit(p, content);
        PvCsvLogger lg;
        std::string err;
        EXPECT_FALSE(lg.open(p.string(), "app", {"x"}, err));
        EXPECT_EQ(err, "logging file " + p.string() + " exists with different header '" + first +
                           "', expected 'timestamp,app,event,x'; refusing to append/truncate");
        EXPECT_EQ(slurp(p), content);
        // A failed open leaves the logger in its closed state and holding no file.
        EXPECT_TRUE(lg.closed);
        EXPECT_EQ(lg.fp, nullptr);
        EXPECT_EQ(lg.app, "app");  // stored even when the open fails
    }
}

TEST(CsvLogger, UnopenableFileNamesSystemError) {
    TempDir t;
    PvCsvLogger lg;
    std::string err;
    // A directory can be read as "no header" but not opened for appending.
    EXPECT_FALSE(lg.open(t.path.string(), "app", {}, err));
    // rfind with position 0 tests for a prefix. The system's own text after it differs between
    // platforms, so the next check only asks that there is some.
    EXPECT_EQ(err.rfind("cannot open logging file " + t.path.string() + ": ", 0), 0u) << err;
    EXPECT_GT(err.size(), ("cannot open logging file " + t.path.string() + ": ").size());
}

TEST(CsvLogger, CloseTwiceWritesOneShutdownRow) {
    TempDir t;
    fs::path p = t.path / "a.csv";
    {
        PvCsvLogger lg;
        std::string err;
        ASSERT_TRUE(lg.open(p.string(), "app", {"x"}, err)) << err;
        lg.close();
        lg.close();
        EXPECT_TRUE(lg.closed);
        lg.log({"9"}, "sample");  // nothing after closing
    }  // the destructor finds it closed
    auto l = lines_of(slurp(p));
    ASSERT_EQ(l.size(), 2u);
    // The shutdown row has an empty field for its one column, hence the last comma. A log without
    // columns ends at "shutdown".
    EXPECT_EQ(unstamped(l[1]), "app,shutdown,");
}

TEST(CsvLogger, DestructorClosesOpenLog) {
    TempDir t;
    fs::path p = t.path / "a.csv";
    {
        PvCsvLogger lg;
        std::string err;
        ASSERT_TRUE(lg.open(p.string(), "app", {}, err)) << err;
    }
    auto l = lines_of(slurp(p));
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(unstamped(l[1]), "app,shutdown");
}

TEST(CsvLogger, WriteFailureIsReported) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    TempDir t;
    PvCsvLogger lg;
    std::string err;
    ASSERT_TRUE(lg.open((t.path / "a.csv").string(), "app", {}, err)) << err;
    EXPECT_FALSE(lg.write_failed);
    // Closing the real file first keeps its handle from leaking when fp is replaced.
    std::fclose(lg.fp);
    lg.fp = std::fopen("/dev/full", "a");  // the disk fills up under a running log
    ASSERT_NE(lg.fp, nullptr);
    // Opening /dev/full works, but writing to it fails with "no space". A row this short stays in
    // the stdio buffer until a flush, so a false result here means log flushed before returning.
    EXPECT_FALSE(lg.log({}, "sample"));
    EXPECT_TRUE(lg.write_failed);
    // The earlier failure still shows in the result of close.
    EXPECT_FALSE(lg.close());
}
