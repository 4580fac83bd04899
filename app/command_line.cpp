/*
 * Parses a subcommand's words against two tables, one of command words and one of options.
 * parse_command_line takes the command from the first word, then sorts the rest into operands and
 * options; find_option gives the table row, and the row's bit mask says whether this command takes
 * it. The tables are static, so pointers to their rows stay valid. Option errors return at once
 * and the operands are checked only after the last word, so a bad option is reported before a
 * missing folder.
 */
#include "app/command_line.h"

#include <cstring>

namespace {

const CommandOption* find_option(const std::string& word, std::string* inline_value, bool* has_inline) {
    *has_inline = false;
    for (const CommandOption& o : command_options()) {
        // The word must equal the name or go on with "=" right after it. So "--exclude-from=f"
        // passes over the "--exclude" row, where a "-" follows the name, and matches its own;
        // "--only=a/b" gives the value "a/b".
        size_t n = strlen(o.name);
        if (word == o.name) return &o;
        // Only long options take "=VALUE" in the same word: "-ofile" stays unknown.
        if (n > 2 && word.size() > n && word.compare(0, n, o.name) == 0 && word[n] == '=') {
            *inline_value = word.substr(n + 1);
            *has_inline = true;
            return &o;
        }
    }
    return nullptr;
}

const CommandWord* find_command(const std::string& word) {
    for (const CommandWord& c : command_words())
        if (word == c.name) return &c;
    return nullptr;
}

// "-" alone names standard input or output, so it is an operand or a value.
bool looks_like_option(const std::string& w) { return w.size() > 1 && w[0] == '-'; }

}  // namespace

const std::vector<CommandWord>& command_words() {
    static const std::vector<CommandWord> words = {
        {"create", kCommandCreate},
        {"verify", kCommandVerify},
        {"update", kCommandUpdate},
    };
    return words;
}

const std::vector<CommandOption>& command_options() {
    static const std::vector<CommandOption> options = {
        {"-o", "a manifest path", kCommandCreate},
        {"-m", "a manifest path", kCommandVerify | kCommandUpdate},
        // The walk's options.
        {"--exclude", "a pattern", kCommandCreate | kCommandVerify | kCommandUpdate},
        {"--exclude-from", "a file", kCommandCreate | kCommandVerify | kCommandUpdate},
        {"-x", nullptr, kCommandCreate | kCommandVerify | kCommandUpdate},
        {"--one-file-system", nullptr, kCommandCreate | kCommandVerify | kCommandUpdate},
        {"-P", nullptr, kCommandCreate | kCommandVerify | kCommandUpdate},
        {"--no-follow", nullptr, kCommandCreate | kCommandVerify | kCommandUpdate},
        {"--stamps", nullptr, kCommandCreate},
        {"--only", "a path", kCommandVerify},
        {"--ignore-missing", nullptr, kCommandVerify},
        {"--digest", "a digest (sha256 or blake3)", kCommandCreate | kCommandVerify | kCommandUpdate},
        {"--plain", nullptr, kCommandCreate},
    };
    return options;
}

std::string CommandLine::last(const char* name) const {
    std::string v;
    for (const auto& o : options)
        if (o.first == name) v = o.second;
    return v;
}

// A flag is stored with "" as its value, so last() cannot tell whether it was given and this can.
bool CommandLine::has(const char* name) const {
    for (const auto& o : options)
        if (o.first == name) return true;
    return false;
}

ParseOutcome parse_command_line(const std::vector<std::string>& words, CommandLine* out, std::string* message) {
    *out = CommandLine{};
    const CommandWord* cmd = words.empty() ? nullptr : find_command(words[0]);
    if (!cmd) return ParseOutcome::not_a_command;
    out->command = cmd->name;
    bool options_ended = false;
    for (size_t k = 1; k < words.size(); k++) {
        const std::string& w = words[k];
        if (options_ended || !looks_like_option(w)) {
            out->operands.push_back(w);
            continue;
        }
        if (w == "--") {
            options_ended = true;
            continue;
        }
        std::string value;
        bool has_inline = false;
        const CommandOption* o = find_option(w, &value, &has_inline);
        // An option of another command gets the same message as an unknown one: "verify -o x"
        // fails with "unknown option -o for verify".
        if (!o || !(o->commands & cmd->bit)) {
            *message = "unknown option " + w + " for " + cmd->name;
            return ParseOutcome::error;
        }
        if (!o->value) {
            if (has_inline) {
                *message = std::string(o->name) + " takes no value";
                return ParseOutcome::error;
            }
        } else if (!has_inline) {
            // The next word is the value whatever it looks like ("-o -" is standard output).
            if (k + 1 < words.size()) value = words[++k];
        }
        // An empty value counts as missing, be it from "--digest=", an empty word or the end of
        // the line.
        if (o->value && value.empty()) {
            *message = std::string(o->name) + " needs " + o->value;
            return ParseOutcome::error;
        }
        // Stored under the table's name, without any "=VALUE", because last() and has() compare
        // with the bare name.
        out->options.emplace_back(o->name, value);
    }
    if (out->operands.empty()) return ParseOutcome::no_operand;
    if (out->operands[0].empty()) {
        *message = std::string(cmd->name) + ": the folder name is empty";
        return ParseOutcome::error;
    }
    // A command takes one folder; the second operand is the one the message names.
    if (out->operands.size() > 1) {
        *message = "unexpected argument '" + out->operands[1] + "'";
        return ParseOutcome::error;
    }
    return ParseOutcome::ok;
}
