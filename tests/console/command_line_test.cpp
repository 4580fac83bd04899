/*
 * Checks the command line parser with its option table, and the reader of thread counts. The
 * option rows are first compared with the bits of the command words, to find names given twice or
 * rows out of reach. Lists of words then go through parse_command_line, which returns an outcome
 * and fills a CommandLine and a message; the first word is the command, with no program name
 * before it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "manifest/run_environment.h"

namespace {

// Rows other options are added beside: a name twice, or a row no command takes,
// would make an option silently unreachable.
TEST(CommandLine, EveryOptionRowIsReachable) {
    // Each command word carries a bit and all collects them. An option whose commands value shares
    // no bit with it belongs to no command.
    unsigned all = 0;
    for (const CommandWord& c : command_words()) all |= c.bit;
    std::set<std::string> names;
    for (const CommandOption& o : command_options()) {
        EXPECT_TRUE(names.insert(o.name).second) << "twice: " << o.name;
        EXPECT_NE(o.commands & all, 0u) << o.name;
        EXPECT_EQ(o.name[0], '-') << o.name;
        // A name is either two characters long, like "-o", or starts with two dashes.
        EXPECT_TRUE(strlen(o.name) == 2 || strncmp(o.name, "--", 2) == 0) << o.name;
    }
}

TEST(CommandLine, OptionsAndOperands) {
    struct Case {
        std::vector<std::string> words;
        ParseOutcome outcome;
        std::vector<std::string> operands;
        std::string manifest;  // the last -o or -m
        std::string message;
    } cases[] = {
        {{"create", "-o", "m", "d"}, ParseOutcome::ok, {"d"}, "m", ""},
        {{"create", "d", "-o", "a", "-o", "b"}, ParseOutcome::ok, {"d"}, "b", ""},
        {{"create", "d", "-o", "-"}, ParseOutcome::ok, {"d"}, "-", ""},
        {{"create", "d", "-o", "--"}, ParseOutcome::ok, {"d"}, "--", ""},
        {{"verify", "-", "-m", "m"}, ParseOutcome::ok, {"-"}, "m", ""},
        {{"verify", "--", "-m"}, ParseOutcome::ok, {"-m"}, "", ""},
        {{"create", "-o=m", "d"}, ParseOutcome::error, {}, "", "unknown option -o=m for create"},
        {{"create"}, ParseOutcome::no_operand, {}, "", ""},
        {{"create", "-o", "m"}, ParseOutcome::no_operand, {}, "", ""},
        {{"create", "d", "-o"}, ParseOutcome::error, {}, "", "-o needs a manifest path"},
        {{"verify", "d", "-m", ""}, ParseOutcome::error, {}, "", "-m needs a manifest path"},
        {{"verify", "d", "e"}, ParseOutcome::error, {}, "", "unexpected argument 'e'"},
        {{"verify", ""}, ParseOutcome::error, {}, "", "verify: the folder name is empty"},
        {{"verify", "d", "-o", "m"}, ParseOutcome::error, {}, "", "unknown option -o for verify"},
        {{"frob", "d"}, ParseOutcome::not_a_command, {}, "", ""},
        {{}, ParseOutcome::not_a_command, {}, "", ""},
    };
    for (const Case& c : cases) {
        CommandLine line;
        std::string message;
        std::string shown;
        for (const std::string& w : c.words) shown += "[" + w + "]";
        ASSERT_EQ(parse_command_line(c.words, &line, &message), c.outcome) << shown;
        // The message is compared for every outcome: it must stay empty unless the outcome is
        // error. The parsed line is looked at only after ok.
        EXPECT_EQ(message, c.message) << shown;
        if (c.outcome != ParseOutcome::ok) continue;
        EXPECT_EQ(line.operands, c.operands) << shown;
        // With "-o a -o b" the later value "b" counts. An absent option gives an empty string, as
        // in "verify -- -m", where "--" turns -m into an operand.
        EXPECT_EQ(line.last(line.command == "create" ? "-o" : "-m"), c.manifest) << shown;
    }
}

TEST(RunEnvironment, ThreadCounts) {
    struct Case {
        const char* text;
        bool valid;
        int n;
    } cases[] = {
        {"1", true, 1},     {"16", true, 16},   {"007", true, 7},      {"2147483647", true, 2147483647},
        {"0", false, 0},    {"", false, 0},     {"3x", false, 0},      {"-1", false, 0},
        {"+2", false, 0},   {" 2", false, 0},   {"2 ", false, 0},      {"2147483648", false, 0},
        {"99999999999999999999999", false, 0},  {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        // No row expects -5, so a refused text that still wrote a number, even 0, is noticed.
        // 2147483647 is the largest 32-bit int and passes; one more must be refused, not wrapped.
        int n = -5;
        EXPECT_EQ(parse_thread_count(c.text, &n), c.valid) << "'" << c.text << "'";
        EXPECT_EQ(n, c.valid ? c.n : -5) << "'" << c.text << "'";
    }
}

}  // namespace
