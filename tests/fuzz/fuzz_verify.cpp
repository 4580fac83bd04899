// A manifest, read by verify against a small fixed tree, under a SHA-256 name
// and under a BLAKE3 one (where a manifest without a header is BLAKE3's).
#include <string>

#include "fuzz_support.h"
#include "manifest/manifest.h"

namespace {

std::string g_tree, g_manifest, g_manifest_b3;

void put(const std::string& rel, const std::string& text) {
    fuzz::fs::create_directories(fuzz::fs::path(g_tree + "/" + rel).parent_path());
    fuzz::write_file(g_tree + "/" + rel, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_tree = fuzz::scratch() + "/tree";
    g_manifest = fuzz::scratch() + "/m.sha256";
    g_manifest_b3 = fuzz::scratch() + "/m.b3";
    put("a.txt", "alpha\n");
    put("sub dir/b.bin", std::string(300, '\x07'));
    put("sub dir/deeper/empty", "");
    put("c", "c");
    manifest_set_threads(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const std::string* path : {&g_manifest, &g_manifest_b3}) {
        fuzz::write_file(*path, data, size);
        Result r;
        verify_step(g_tree, *path, r);
        if (r.rc < 0 || r.rc > 2) fuzz::finding("verify status " + std::to_string(r.rc));
        if (!r.text.empty() && r.text.back() != '\n') fuzz::finding("verify text ends inside a line");
        for (const std::string& e : r.errors)
            if (e.find('\n') != std::string::npos) fuzz::finding("an error line holds a newline: " + e);
    }
    return 0;
}
