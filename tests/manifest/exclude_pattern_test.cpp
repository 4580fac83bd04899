// Exclude patterns as ignore files spell them, one table of (pattern, path,
// is-folder, expected).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "manifest/exclude_pattern.h"
#include "manifest/exclude_set.h"

namespace {

struct Case {
    const char* pattern;
    const char* path;
    bool folder;
    bool want;
};

const Case kCases[] = {
    // A name without "/" matches at any depth, files and folders alike.
    {"node_modules", "node_modules", true, true},
    {"node_modules", "a/b/node_modules", true, true},
    {"node_modules", "a/node_modules/x", false, false},  // the folder is left out, so its files never come up
    {"node_modules", "node_modules_old", true, false},
    {"*.o", "main.o", false, true},
    {"*.o", "src/deep/main.o", false, true},
    {"*.o", "main.obj", false, false},
    {"*.o", ".o", false, true},
    {"*.o", "o", false, false},
    {"*", "anything", false, true},
    // "*" and "?" stay within one name.
    {"a*b", "a/b", false, false},
    {"/a*b", "a/b", false, false},
    {"/a*b", "axxb", false, true},
    {"?.txt", "a.txt", false, true},
    {"?.txt", "ab.txt", false, false},
    {"?.txt", ".txt", false, false},
    {"/a?b", "a/b", false, false},
    {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
    {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaab", false, true},
    // Classes: ranges, negation with "!" or "^", "]" first is a member, an open "[" is literal.
    {"file[0-9].log", "file7.log", false, true},
    {"file[0-9].log", "filex.log", false, false},
    {"file[!0-9].log", "filex.log", false, true},
    {"file[^0-9].log", "file7.log", false, false},
    {"[]x]", "]", false, true},
    {"[]x]", "x", false, true},
    {"[]x]", "y", false, false},
    {"[abc", "[abc", false, true},
    {"[abc", "a", false, false},
    {"[a-c]*", "bravo", false, true},
    {"[a-c]*", "delta", false, false},
    {"[*]x", "*x", false, true},
    {"[*]x", "ax", false, false},
    {"/[a]", "a/b", false, false},
    // A backslash takes the next character as it is.
    {"\\*.txt", "*.txt", false, true},
    {"\\*.txt", "a.txt", false, false},
    {"a\\?", "a?", false, true},
    {"a\\?", "ab", false, false},
    // A leading "/" anchors at the top; a "/" inside anchors too.
    {"/build", "build", true, true},
    {"/build", "src/build", true, false},
    {"doc/*.md", "doc/a.md", false, true},
    {"doc/*.md", "x/doc/a.md", false, false},
    {"doc/*.md", "doc/sub/a.md", false, false},
    // A trailing "/" matches folders only.
    {"cache/", "cache", true, true},
    {"cache/", "cache", false, false},
    {"cache/", "a/b/cache", true, true},
    {"/cache/", "a/cache", true, false},
    // "**" across folders: leading, inside, trailing.
    {"**/logs", "logs", true, true},
    {"**/logs", "a/b/logs", true, true},
    {"**/logs/*.txt", "a/logs/x.txt", false, true},
    {"**/logs/*.txt", "logs/x.txt", false, true},
    {"a/**/b", "a/b", true, true},
    {"a/**/b", "a/x/y/b", true, true},
    {"a/**/b", "a/x/y/c", true, false},
    {"a/**/b", "x/a/b", true, false},
    {"a/**", "a/x", false, true},
    {"a/**", "a/x/y", false, true},
    {"a/**", "a", true, false},
    {"a/**/**/b", "a/b", false, true},
    {"**", "x/y", false, true},
    // "**" inside a name is a "*".
    {"a**b", "axxb", false, true},
    {"a**b", "a/b", false, false},
    // Names are bytes: UTF-8 and case as they stand.
    {"caf\xc3\xa9*", "caf\xc3\xa9.txt", false, true},
    {"*.TXT", "a.txt", false, false},
    {"*.txt", "a.txt ", false, false},
    {"Thumbs.db", "Pictures/Thumbs.db", false, true},
};

TEST(ExcludePattern, MatchesAsIgnoreFilesDo) {
    for (const Case& c : kCases) {
        ExcludePattern p;
        ASSERT_TRUE(parse_exclude_pattern(c.pattern, &p)) << c.pattern;
        std::string rel = c.path;
        size_t slash = rel.rfind('/');
        std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
        EXPECT_EQ(exclude_matches(p, rel, name, c.folder), c.want)
            << "pattern '" << c.pattern << "' path '" << c.path << "' folder " << c.folder;
    }
}

std::string last_name(const std::string& rel) {
    size_t slash = rel.rfind('/');
    return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

ExcludeSet set_of(const std::vector<std::string>& texts) {
    std::vector<ExcludePattern> ps;
    for (const std::string& t : texts) {
        ExcludePattern p;
        if (parse_exclude_pattern(t, &p)) ps.push_back(std::move(p));
    }
    return ExcludeSet(std::move(ps));
}

// The walk's set gives each case's answer, whether the pattern is alone or
// among others that match nothing of it.
TEST(ExcludeSet, AnswersTheTable) {
    const std::vector<std::string> others = {"*.nomatch", "zz?", "/none/**", "q[0-9]/"};
    for (const Case& c : kCases) {
        std::string rel = c.path, name = last_name(rel);
        EXPECT_EQ(set_of({c.pattern}).matches(rel, name, c.folder), c.want)
            << "pattern '" << c.pattern << "' path '" << c.path << "' folder " << c.folder;
        std::vector<std::string> many = others;
        many.insert(many.begin() + 2, c.pattern);
        EXPECT_EQ(set_of(many).matches(rel, name, c.folder), c.want)
            << "among others: pattern '" << c.pattern << "' path '" << c.path << "'";
    }
}

// Random patterns and paths over a few letters and every special character: the
// set and the pattern-by-pattern reference agree on each.
TEST(ExcludeSet, AgreesWithTheReferenceOnRandomPatternsAndPaths) {
    std::mt19937 rng(20261226);
    auto pick = [&](std::string_view from) { return from[rng() % from.size()]; };
    auto random_pattern = [&] {
        std::string p;
        if (rng() % 4 == 0) p += '/';
        int parts = 1 + int(rng() % 3);
        for (int i = 0; i < parts; i++) {
            if (i) p += '/';
            if (rng() % 6 == 0) {
                p += "**";
                continue;
            }
            int n = 1 + int(rng() % 5);
            for (int k = 0; k < n; k++) p += pick("ab.c*?[]!^-\\");
        }
        if (rng() % 4 == 0) p += '/';
        return p;
    };
    auto random_path = [&] {
        std::string r;
        int parts = 1 + int(rng() % 3);
        for (int i = 0; i < parts; i++) {
            if (i) r += '/';
            int n = 1 + int(rng() % 5);
            for (int k = 0; k < n; k++) r += pick("ab.c*?[]!-\\\xc3\xa9");
        }
        return r;
    };
    long matched = 0, compared = 0;
    for (int round = 0; round < 3000; round++) {
        std::vector<std::string> texts;
        int count = 1 + int(rng() % 4);
        for (int i = 0; i < count; i++) texts.push_back(random_pattern());
        ExcludeSet set = set_of(texts);
        for (int k = 0; k < 20; k++) {
            std::string rel = random_path(), name = last_name(rel);
            bool folder = rng() % 2 == 0;
            bool want = set.matches_reference(rel, name, folder);
            ASSERT_EQ(set.matches(rel, name, folder), want)
                << "patterns '" << ::testing::PrintToString(texts) << "' path '" << rel << "' folder " << folder;
            matched += want;
            compared++;
        }
    }
    // Both answers come up often enough for the comparison to mean something.
    EXPECT_GT(matched, compared / 50);
    EXPECT_LT(matched, compared - compared / 50);
}

// The kinds of pattern people keep in ignore files, against names of a tree
// that they all miss and names each of them catches.
TEST(ExcludeSet, IgnoreFilePatterns) {
    const std::vector<std::string> texts = {
        "*.nomatch", "*.tmp", "*~", ".DS_Store", "Thumbs.db", "node_modules", ".git/", "/build/", "__pycache__/",
        "*.o", "*.pyc", "**/cache/**", "d*/x[0-9][0-9]", "f????.bak", "/tmp*/", "**/.venv/", "target/",
        "*.swp", "dist/", "[!df]*"};
    ExcludeSet set = set_of(texts);
    struct {
        const char* rel;
        bool folder;
        bool want;
    } cases[] = {
        // Names beginning with d or f, which "[!df]*" leaves to the others.
        {"d000", true, false},
        {"d000/f0000", false, false},
        {"d199/f0999", false, false},
        {"d0/x12", false, true},
        {"d0/f12", false, false},
        {"dx/f1234.bak", false, true},
        {"dx/f12345.bak", false, false},
        {"d/f.pyc", false, true},
        {"d/f~", false, true},
        {"d/f.o", false, true},
        {"d/cache/f0", false, true},
        {"d/dcache/f0", false, false},
        {"d/dist", true, true},
        {"d/dist", false, false},
        // And the others.
        {"d/e/.DS_Store", false, true},
        {"build", true, true},
        {"README", false, true},
        {"d/.git", true, true},
    };
    for (const auto& c : cases) {
        std::string rel = c.rel, name = last_name(rel);
        EXPECT_EQ(set.matches(rel, name, c.folder), c.want) << c.rel << " folder " << c.folder;
        EXPECT_EQ(set.matches_reference(rel, name, c.folder), c.want) << c.rel << " folder " << c.folder;
    }
}

TEST(ExcludePattern, PatternsThatMatchNothingAreRefused) {
    for (const char* text : {"", "/", "//"}) {
        ExcludePattern p;
        EXPECT_FALSE(parse_exclude_pattern(text, &p)) << "'" << text << "'";
    }
}

TEST(ExcludePattern, FileLinesSkipCommentsBlanksAndCarriageReturns) {
    struct {
        const char* text;
        std::vector<std::string> want;
    } cases[] = {
        {"", {}},
        {"*.o\n", {"*.o"}},
        {"*.o", {"*.o"}},
        {"# comment\n\n*.o\r\nbuild/\r\n", {"*.o", "build/"}},
        {" lead\ntrail \n", {" lead", "trail "}},
        {"\n\n#x\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(exclude_file_lines(c.text), c.want) << c.text;
}

}  // namespace
