// libFuzzer target (b): the whole plugin through its exports, linked in, on arbitrary bytes.
#include "fuzz/fuzz_scenarios.h"

#include "plugin/stream.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Hands each fuzzer input to RunPluginScenario through a table of the linked exports, and turns a
// reported fault into a crash.
dbmfuzz::PluginExports LinkedExports() {
    dbmfuzz::PluginExports exports;
    exports.InitPlugin = &InitPlugin;
    exports.ClosePlugin = &ClosePlugin;
    exports.GetFormatName = &GetFormatName;
    exports.OpenStream = &OpenStream;
    exports.CloseStream = &CloseStream;
    exports.SeekStream = &SeekStream;
    exports.StreamSamples = &StreamSamples;
    return exports;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const dbmfuzz::PluginExports exports = LinkedExports();
    const std::string fault = dbmfuzz::RunPluginScenario(exports, data, size);
    if (!fault.empty()) {
        // libFuzzer saves an input when the process crashes, so the message is printed first and
        // abort follows.
        std::fprintf(stderr, "FAULT: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
