#pragma once
// Exclude patterns as ignore files spell them: "*", "?", "[...]" within one name,
// "**" across folders, a leading "/" anchors at the top folder, a trailing "/"
// matches folders only, and a pattern without "/" matches a name at any depth.
#include <string>
#include <string_view>
#include <vector>

struct ExcludePattern {
    std::string text;                 // as given, for the manifest and messages
    std::vector<std::string> parts;   // the "/"-separated names to match
    bool anchored = false;            // matched against the whole relative path
    bool folders_only = false;
    std::string tail;                 // literal end every match has, for a quick refusal
    std::vector<std::string> literals;  // parts without wildcards, which a match's path must hold
};

// False for a pattern that matches nothing: empty, or only "/".
bool parse_exclude_pattern(std::string_view text, ExcludePattern* out);

// rel is the "/"-separated path below the top; name its last part.
bool exclude_matches(const ExcludePattern& p, std::string_view rel, std::string_view name, bool is_folder);

// One name against one part of a pattern ("*", "?", "[...]", "\" escapes).
bool glob_name_matches(std::string_view pattern, std::string_view name);

// The bytes one character of the pattern at *pi stands for (a literal, an escape,
// "?" or a class; not "*"), as glob_name_matches reads it; *pi moves past it.
void glob_char_set(std::string_view pattern, size_t* pi, bool bytes[256]);

// The patterns of an exclude file: one a line; blank lines and "#" comments skipped,
// a CR before the LF dropped.
std::vector<std::string> exclude_file_lines(std::string_view text);
