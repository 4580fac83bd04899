// The command line through the console runner, NUL-separated words, in a
// scratch folder with a small tree. Words that would reach outside it (an
// absolute path, "..") or start the self-test are passed over.
#include <unistd.h>

#include <string>
#include <vector>

#include "app/console_runner.h"
#include "fuzz_support.h"
#include "manifest/manifest.h"

namespace {

void put(const std::string& rel, const std::string& text) {
    fuzz::fs::create_directories(fuzz::fs::path(rel).parent_path());
    fuzz::write_file(rel, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// An empty directory word counts too: its default manifest is "/MANIFEST.sha256".
bool stays_inside(const std::vector<std::string>& w) {
    for (const std::string& s : w)
        // "-" is standard input or output: a manifest read from the fuzzer's input would wait.
        if (s.empty() || s == "-" || s[0] == '/' || s.find("..") != std::string::npos ||
            s.rfind("--selftest", 0) == 0 || s[0] == '~')
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (chdir(fuzz::scratch().c_str()) != 0) fuzz::finding("cannot enter the scratch folder");
    manifest_set_threads(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> w = fuzz::words(data, size);
    if (!stays_inside(w)) return -1;
    std::error_code ec;
    fuzz::fs::remove_all("d", ec);
    fuzz::fs::remove_all("MANIFEST.sha256", ec);
    put("d/a.txt", "alpha\n");
    put("d/s/b", "beta\n");
    put("d/m.sha256", "# treeseal v1 root=d\n"
                      "0000000000000000000000000000000000000000000000000000000000000000  a.txt\n");
    Result r = logic_run(w);
    if (r.rc < 0 || r.rc > 2) fuzz::finding("runner status " + std::to_string(r.rc));
    if (!r.text.empty() && r.text.back() != '\n') fuzz::finding("runner text ends inside a line");
    return 0;
}
