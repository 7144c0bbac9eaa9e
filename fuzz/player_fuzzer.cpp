// libFuzzer target (c): the player on a valid module with fuzzer-chosen cells and settings.
#include "fuzz/fuzz_scenarios.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string fault = dbmfuzz::RunPlayerScenario(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "FAULT: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
