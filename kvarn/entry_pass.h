#pragma once
// One pass over an archive's entries, with the messages every reading command gives.
#include <cstdint>
#include <functional>
#include <string>

#include "kvarn/entries.h"
#include "kvarn/printable.h"
#include "kvarn/reader.h"

namespace kvarn {

// "kvarn: WHAT: WHY" on standard error, after what standard output holds so far.
void say(const std::string& what, const std::string& why);

// "kvarn: PATH: repaired N flipped bits", when N is not 0.
void say_repaired(const std::string& path, uint64_t n);

// Opens the archive, saying why not.
bool open_archive(Reader& r, const std::string& archive);

// Receives a sound entry; false stops the pass with err set.
using EntryVisitor = std::function<bool(const EntryHeader&, std::string&)>;

// Hands each sound entry to each, in order; a damaged header is said and
// counted in damaged (a lost run with every entry it held), and the pass
// goes on; an entry found by scanning is said. False when reading stopped
// before the end record (said).
bool each_entry(Entries& r, const std::string& archive, int& damaged, const EntryVisitor& each);

}  // namespace kvarn
