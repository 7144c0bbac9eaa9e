// libFuzzer target (a): LoadModule on arbitrary bytes through an in-memory host.
#include "fuzz/fuzz_scenarios.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string fault = dbmfuzz::RunLoaderScenario(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "FAULT: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
