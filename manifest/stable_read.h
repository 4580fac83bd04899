#pragma once
// A digest must be of one state of a file: a file written to while it is read
// is read once more, and given up when it changes again.
#include "manifest/manifest.h"
#include "manifest/platform.h"

// stamp(FileStamp*) -> bool; read_once(int attempt) -> 0 or kHashUnreadable.
template <class Stamp, class ReadOnce>
int read_unchanged(Stamp stamp, ReadOnce read_once) {
    for (int attempt = 0; attempt < 2; attempt++) {
        FileStamp before, after;
        if (!stamp(&before)) return kHashUnreadable;
        int rc = read_once(attempt);
        if (rc != 0) return rc;
        if (!stamp(&after)) return kHashUnreadable;
        if (before == after) return 0;
    }
    return kHashChanged;
}
