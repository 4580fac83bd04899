// A .kvarn file through the wrapper's ratio report.
#include <string>

#include "archive/kvarnwrap.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::scratch() + "/a.kvarn";
    fuzz::write_file(path, data, size);
    int rc = kvarnwrap::cmd_ratio(path);
    if (rc != 0 && rc != 3) fuzz::finding("ratio status " + std::to_string(rc));
    return 0;
}
