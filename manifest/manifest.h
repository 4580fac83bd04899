#pragma once
// The manifest engine: create, verify and the self-test.
#include <cstdio>
#include <string>

#include "app/result.h"

struct ProgressSlot;

// 0 and the hex digest, or -1 when the file cannot be opened or read to its end.
// With progress, the bytes read are counted there as they go.
int hash_file(const char* path, char hex[65], ProgressSlot* progress = nullptr);
int hash_stream(FILE* f, char hex[65]);

// Writes "<manifest>" for dir at path; the walk's read errors go to r.errors.
void create_step(const std::string& dir, const std::string& path, Result& r);
void verify_step(const std::string& dir, const std::string& path, Result& r);
Result selftest_result();

// Process-wide while one manifest is written.
struct WalkState {
    FILE* out = nullptr;
    long count = 0;
    const char* exclude_path = nullptr;
    int write_errno = 0;  // first failed write of an entry line
};
extern WalkState g_walk;
extern Result* g_result;

// Walks dir depth-first, hashing regular files into g_walk.out.
void walk_create(const char* dir, const char* rel_prefix);

// Hashing threads for create and verify: 0 means one per available processor.
void manifest_set_threads(int n);
int manifest_threads();

// Whether create and verify may show a progress line (only ever on a terminal).
void manifest_set_progress(bool on);
