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
    return fclose(f) == 0 && ok;
}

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

}  // namespace

Result selftest_result() {
    Result r;
    std::string t;
    if (!make_scratch_dir(&t)) {
        r.rc = 1;
        return r;
    }
    const std::string a_txt = t + "/a.txt", b_bin = t + "/sub/b.bin", manifest = t + "/MANIFEST.sha256";
    unsigned char bytes[256];
    for (int i = 0; i < 256; i++) bytes[i] = uint8_t(i);
    bool made = platform_mkdir(t + "/sub") && write_file(a_txt, "w", "hello manifest", 14) &&
                write_file(b_bin, "wb", bytes, sizeof bytes);

    FILE* out = made ? platform_fopen(manifest, "w") : nullptr;
    if (!out) {
        r.errors.push_back(fmt("selftest FAIL: cannot write the test tree in %s", t.c_str()));
        r.rc = 1;
        platform_remove_tree(t);
        return r;
    }
    fprintf(out, "# treeseal v1 root=%s\n", t.c_str());
    g_walk = WalkState{out, 0, WalkFilter(WalkRules{}, manifest_exclusion(manifest, "")), 0};
    g_result = &r;
    walk_create(t.c_str(), "");
    g_result = nullptr;
    bool written = fclose(out) == 0 && !g_walk.write_errno;
    g_walk.filter = WalkFilter{};
    if (g_walk.count != 2 || !written) {
        r.errors.push_back(fmt("selftest FAIL: created %ld entries, want 2", written ? g_walk.count : 0L));
        r.rc = 1;
        return r;
    }

    int ok = 0, bad = 0, tamper = 0;
    for_each_entry(manifest, [&](const std::string& hash, const std::string& rel) {
        char hex[65];
        if (hash_file((t + "/" + rel).c_str(), hex) != 0 || hash != hex)
            bad++;
        else
            ok++;
    });

    char tampered[65] = "";
    if (write_file(a_txt, "w", "tampered!", 9) && hash_file(a_txt.c_str(), tampered) == 0) {
        for_each_entry(manifest, [&](const std::string& hash, const std::string& rel) {
            if (rel == "a.txt" && hash != tampered) tamper = 1;
        });
    }

    platform_remove_tree(t);

    if (ok == 2 && bad == 0 && tamper) {
        r.text += "selftest OK: manifest created (2 files), verified clean, tamper detected\n";
    } else {
        r.errors.push_back(fmt("selftest FAIL: ok=%d bad=%d tamper-detected=%d", ok, bad, tamper));
        r.rc = 1;
    }
    return r;
}
