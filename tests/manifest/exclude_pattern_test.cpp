// Exclude patterns as ignore files spell them, one table of (pattern, path,
// is-folder, expected).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manifest/exclude_pattern.h"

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
