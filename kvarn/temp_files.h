#pragma once
#include <string>

// The one half-written file kvarn has open at a time, removed when SIGINT,
// SIGTERM, SIGHUP or SIGQUIT ends the program; the signal then ends it as it
// would have.
namespace kvarn {

void remove_temp_on_signal();

// Names the temporary (relative to dir, or a path with AT_FDCWD) before it is
// created; forget once it is renamed into place or removed.
void track_temp(int dir, const std::string& name);
void forget_temp();

// mkstemp on tmpl, tracked, without a window in which a signal would leave
// it behind. -1 with errno set.
int make_tracked_temp(std::string& tmpl);

// Moves old_name to new_name; unless replace, fails with EEXIST when
// new_name exists, also when it appeared after an earlier check.
int move_into_place(int old_dir, const char* old_name, int new_dir, const char* new_name, bool replace);

}  // namespace kvarn
