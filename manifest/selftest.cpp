/*
 * Runs a small create-and-verify round on disk for each digest in kDigests and stops at the first
 * that fails. A round builds two files in a scratch folder, lets walk_create write their manifest,
 * hashes them again, then rewrites one and expects its digest to differ. The walk takes its
 * settings from the globals g_walk and g_result, so rounds must run one after another and not
 * beside another walk.
 */
#include <cstring>
#include <string>

#include "app/fmt.h"
#include "manifest/manifest.h"
#include "manifest/manifest_format.h"
#include "manifest/platform.h"

namespace {

// A fresh scratch directory: tick count and process id pick the name, a taken one moves on.
bool make_scratch_dir(std::string* out) {
    for (uint32_t attempt = 0; attempt < 100; attempt++) {
        uint32_t n = platform_tick_ms() * 0x9E3779B1u + attempt * 40503u + platform_pid();
        std::string t = platform_temp_base() + fmt("/treeseal-test-%06u", n % 1000000u);
        // Creating the folder is itself the test for a free name. With the tick unchanged, a retry
        // normally moves the number on by 40503, so 990000 is followed by 030503.
        if (platform_mkdir(t)) {
            *out = t;
            return true;
        }
    }
    return false;
}

bool write_file(const std::string& path, const char* mode, const void* data, size_t len) {
    FILE* f = platform_fopen(path, mode);
    if (!f) return false;
    bool ok = fwrite(data, 1, len, f) == len;
    // fclose stands first so the file is closed even after a short write; buffered data may also
    // fail only here.
    return fclose(f) == 0 && ok;
}

// Calls fn for each line that parses as an entry and skips the others. False means only that the
// manifest could not be opened; the callers need not look, as their counts then stay at 0 and the
// round fails.
template <typename Fn>
bool for_each_entry(const std::string& manifest, Fn fn) {
    FILE* f = platform_fopen(manifest, "rb");
    if (!f) return false;
    std::string_view line, hash, rel;
    ManifestLines lines(f);
    while (read_manifest_line(lines, &line))
        if (parse_manifest_line(line, &hash, &rel)) fn(std::string(hash), std::string(rel));
    fclose(f);
    return true;
}

// One digest's round: a tree, its manifest by the walk, both files checked
// against it, one changed and the change seen. True when all held; else the
// message, empty where the self-test has always failed without one (no scratch
// folder could be made).
bool selftest_digest(const ManifestForm& form, Result& r, std::string* failed) {
    std::string t;
    if (!make_scratch_dir(&t)) return false;
    const Digest& d = *form.digest;
    const std::string a_txt = t + "/a.txt", b_bin = t + "/sub/b.bin", manifest = t + "/" + d.default_file;
    unsigned char bytes[256];
    for (int i = 0; i < 256; i++) bytes[i] = uint8_t(i);
    // The folder must exist before b.bin is written. The files cover a nested path and every byte
    // value, NUL included.
    bool made = platform_mkdir(t + "/sub") && write_file(a_txt, "w", "hello manifest", 14) &&
                write_file(b_bin, "wb", bytes, sizeof bytes);

    FILE* out = made ? platform_fopen(manifest, "w") : nullptr;
    if (!out) {
        platform_remove_tree(t);
        *failed = fmt("selftest FAIL: cannot write the test tree in %s", t.c_str());
        return false;
    }
    std::string header = manifest_header(form, t);
    bool written = fwrite(header.data(), 1, header.size(), out) == header.size();
    // The manifest lies inside the tree being walked, so it is excluded; otherwise it could turn
    // up as a third entry.
    g_walk = WalkState{out, 0, WalkFilter(WalkRules{}, manifest_exclusion(manifest, "")), 0, false, nullptr, 0, form};
    g_result = &r;
    walk_create(t.c_str(), "");
    g_result = nullptr;
    // Closed before it is read back, so buffered lines reach the file, and closed whatever the
    // earlier writes returned.
    written = fclose(out) == 0 && written && !g_walk.write_errno;
    g_walk.filter = WalkFilter{};
    if (g_walk.count != 2 || !written) {
        platform_remove_tree(t);
        *failed = fmt("selftest FAIL: created %ld entries, want 2", written ? g_walk.count : 0L);
        return false;
    }

    int ok = 0, bad = 0, tamper = 0;
    for_each_entry(manifest, [&](const std::string& hash, const std::string& rel) {
        char hex[kHexBufLen];
        // A file that cannot be hashed counts as bad, just like a wrong digest.
        if (hash_file((t + "/" + rel).c_str(), hex, nullptr, d) != 0 || hash != hex)
            bad++;
        else
            ok++;
    });

    char tampered[kHexBufLen] = "";
    // The manifest still holds the digest of the old text, so a mismatch is the result wanted. If
    // the rewrite or the hashing fails, tamper stays 0 and the round fails.
    if (write_file(a_txt, "w", "tampered!", 9) && hash_file(a_txt.c_str(), tampered, nullptr, d) == 0) {
        for_each_entry(manifest, [&](const std::string& hash, const std::string& rel) {
            if (rel == "a.txt" && hash != tampered) tamper = 1;
        });
    }

    platform_remove_tree(t);
    if (ok == 2 && bad == 0 && tamper) return true;
    // SHA-256's failure reads as it always has; another digest's says which.
    std::string which = form.digest == &kSha256Digest ? "" : fmt(" (%s)", d.name);
    *failed = fmt("selftest FAIL: ok=%d bad=%d tamper-detected=%d%s", ok, bad, tamper, which.c_str());
    return false;
}

}  // namespace

Result selftest_result() {
    Result r;
    for (const Digest* d : kDigests) {
        std::string failed;
        if (!selftest_digest(ManifestForm{d, false}, r, &failed)) {
            // A failure without a message still sets rc, so the caller must judge by rc and not by
            // errors.
            if (!failed.empty()) r.errors.push_back(failed);
            r.rc = 1;
            return r;
        }
    }
    r.text += "selftest OK: manifest created (2 files), verified clean, tamper detected\n";
    return r;
}
