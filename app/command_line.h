#pragma once
// The console commands' own grammar: a command word, its options (before or
// after the folder, "--" ends them) and its operands.
#include <string>
#include <utility>
#include <vector>

// The subcommands, one bit each, so an option row can name those that take it.
enum CommandBit : unsigned {
    kCommandCreate = 1u << 0,
    kCommandVerify = 1u << 1,
    kCommandUpdate = 1u << 2,
};

struct CommandWord {
    const char* name;  // "create"
    unsigned bit;
};

// One option of the subcommands. `value` says what the argument is ("a manifest
// path"), for the message when it is missing; nullptr for an option without one.
struct CommandOption {
    const char* name;  // "-o", or a long "--name", which also takes "--name=VALUE"
    const char* value;
    unsigned commands;  // CommandBit mask
};

// The tables the parser reads; a new command or option is one row there.
const std::vector<CommandWord>& command_words();
const std::vector<CommandOption>& command_options();

struct CommandLine {
    std::string command;                                       // "create"
    std::vector<std::pair<std::string, std::string>> options;  // in order; "" for a flag
    std::vector<std::string> operands;

    // The value of the last use of the option, or "" when it is not given.
    std::string last(const char* name) const;
    bool has(const char* name) const;
};

enum class ParseOutcome {
    ok,
    not_a_command,  // empty, or a first word that names no command
    no_operand,     // a command without its folder
    error,          // a message for "treeseal: error: "
};

// Parses words (the command word first). On error, *message is the reason.
ParseOutcome parse_command_line(const std::vector<std::string>& words, CommandLine* out, std::string* message);
