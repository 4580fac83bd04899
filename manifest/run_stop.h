#pragma once
// Another thread (the window's) may ask the create or verify going on to end
// early; the walk, the hashing and the scan look at the request between files
// and between reads.

void manifest_request_stop();
// Called before a run the caller may want to stop.
void manifest_clear_stop();
bool manifest_stop_requested();
