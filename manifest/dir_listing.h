#pragma once
// A directory's names read in pieces, each with the status the walk needs, so a
// listing can be read on one thread and walked on another.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manifest/head_start.h"
#include "manifest/platform.h"

class HashAhead;
class PieceCheck;

struct ListedName {
    DirRead got = DirRead::entry;  // entry, bad_name (name is its shown form) or error (the last one)
    int err = 0;                   // errno of an error
    std::string name;
    bool regular_hint = false;  // the directory calls it regular, not a link: no status was asked
    bool link = false;          // a symbolic link (told only when the listing was asked to)
    bool examined = false;      // st holds its status; false when it could not be examined
    FileStatus st;
    std::shared_ptr<HashAhead> ahead;  // set when the walk had it hashed before its turn
};

struct Listing {
    std::vector<ListedName> names;
    bool more = false;  // the directory holds more than was read
};

// Up to max names of dir from where its reading stands, with the status of each
// one it does not call a regular file; with links, which names are links.
Listing read_listing(PlatformDir& dir, size_t max, bool links = false);

// A subdirectory opened and its first names read on a worker before the walk
// comes to it; the walk takes it back unstarted rather than wait for a busy worker.
// With look, the worker also starts update's look at those names.
using StartLook = std::function<std::shared_ptr<PieceCheck>(const DirHandle&, const Listing&)>;
class ReadAhead {
public:
    ReadAhead(DirHandle parent, std::string name, size_t max, bool links = false, StartLook look = nullptr)
        : parent_(std::move(parent)), name_(std::move(name)), max_(max), links_(links), look_(std::move(look)) {}
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    void run();
    // The open directory and its first names (and the look at them, when one
    // began): false when the worker had not begun, or could not open it (the
    // walk then opens it itself and reports what fails).
    bool take(DirHandle* dir, Listing* first, std::shared_ptr<PieceCheck>* check);
    void cancel();  // the walk will not come to it

private:
    HeadStart start_;
    DirHandle parent_;
    std::string name_;
    size_t max_;
    bool links_;
    StartLook look_;
    DirHandle dir_;
    Listing listing_;
    std::shared_ptr<PieceCheck> check_;
};
