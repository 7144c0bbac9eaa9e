// libFuzzer target (d): the C library through its API, a script of calls on a loaded module.
#include "fuzz/fuzz_scenarios.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string fault = dbmfuzz::RunLibraryScenario(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "FAULT: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
