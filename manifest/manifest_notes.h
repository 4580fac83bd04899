#pragma once
// Comment lines a manifest may carry besides its entries: the exclude patterns
// it was made with, and before an entry the file's size and times ("stamp").
// Readers that know only entries (sha256sum -c, rhash -c, older treeseal) skip
// them as comments; the entries alone are the manifest.
#include <string>
#include <string_view>

#include "manifest/platform.h"

// "# exclude PATTERN"; false when the pattern cannot be one line.
bool format_exclude_note(std::string_view pattern, std::string* line);
bool parse_exclude_note(std::string_view line, std::string_view* pattern);

// "# stamp SIZE MTIME CTIME", times as seconds.nanoseconds since 1970 (UTC),
// appended with its LF.
void append_stamp_note(std::string* out, const FileStamp& st);
bool parse_stamp_note(std::string_view line, FileStamp* st);
// Whether the line begins as a stamp line does, which parse_stamp_note then reads.
bool is_stamp_note(std::string_view line);

// Whether a file still has the size and times recorded for it.
bool same_recorded_stamp(const FileStamp& recorded, const FileStamp& now);
