// The command line through the common option parser, NUL-separated words.
#include <string>
#include <vector>

#include "framework/options.h"
#include "framework/themes.h"
#include "fuzz_support.h"
#include "toolkit/look.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<std::string> app_options = {"--kvarn",  "--kvarn=",    "--logic",
                                                         "--logic=", "--selftest", "--selftest="};
    std::vector<std::string> w = fuzz::words(data, size);
    std::vector<char*> argv = {const_cast<char*>("treeseal")};
    for (std::string& s : w) argv.push_back(s.data());
    argv.push_back(nullptr);
    PvOptions opts;
    int rc = pv_options_parse(int(argv.size()) - 1, argv.data(), "treeseal", "1.0.0", "app options: --kvarn",
                              app_options, {}, opts);
    if (rc < 0 || rc > 2) fuzz::finding("parser status " + std::to_string(rc));
    if (rc == 0 && opts.app_args.size() > w.size()) fuzz::finding("more application arguments than words");
    // The parser applies theme and render mode process-wide; each input starts afresh.
    pv_theme_active_ref() = nullptr;
    xf::design_ref() = xf::Design{};
    return 0;
}
