// Scenario (a): the loader on arbitrary bytes through an in-memory host and from memory.
#include "fuzz/fuzz_scenarios.h"
#include "fuzz/module_checks.h"

#include "host/standin/host_standin.h"
#include "plugin/module_file_load.h"

namespace dbmfuzz {

namespace {

constexpr const char *kFileName = "fuzz.dbm";
constexpr int32_t kUntouched = -12345;

struct LoadOutcome {
    bool loaded = false;
    int32_t code = kUntouched;
    uint64_t digest = 0;
};

// Checks what a load handed out (module, or null with outcome.code) and notes it in outcome;
// frees the module. Returns the fault found, "" when there is none.
std::string TakeOutcome(Module *module, LoadOutcome &outcome) {
    std::string fault;
    if (module != nullptr) {
        outcome.loaded = true;
        if (outcome.code != kUntouched) fault = "errorOut written on success";
        if (fault.empty()) fault = CheckModuleInvariants(module);
        if (fault.empty()) outcome.digest = ModuleDigest(module);
        FreeModule(module);
    } else if (outcome.code < LoadOpenFailed || outcome.code > LoadNoInfo) {
        fault = "null module with code " + std::to_string(outcome.code);
    }
    return fault;
}

// One load; maxRead 0 delivers every read in full, otherwise at most maxRead bytes a read.
std::string LoadOnce(const std::vector<uint8_t> &bytes, int32_t maxRead, const char *adapter,
                     LoadOutcome &outcome) {
    standin::HostStandIn host(6);
    host.SetRealFilesAllowed(false);
    host.AddFile(kFileName, bytes);
    host.faults.maxReadLength = maxRead;
    standin::ScopedHost scope(host);

    std::string fault = TakeOutcome(LoadModule(kFileName, &outcome.code, adapter), outcome);
    if (fault.empty() && host.openHandles() != 0) fault = "file left open";
    if (fault.empty() && (host.counts().closes != 1 || host.counts().badCloses != 0))
        fault = "file closed " + std::to_string(host.counts().closes) + " times, " +
                std::to_string(host.counts().badCloses) + " bad closes";
    return fault.empty() ? fault : "loader (max read " + std::to_string(maxRead) + "): " + fault;
}

// One load of bytes from a memory source, without a host.
std::string LoadFromMemory(const std::vector<uint8_t> &bytes, LoadOutcome &outcome) {
    MemorySource memory;
    const ByteSource source = MakeMemorySource(&memory, bytes.data(), bytes.size());
    const std::string fault =
        TakeOutcome(LoadModuleFromSource(&source, &outcome.code, nullptr), outcome);
    return fault.empty() ? fault : "loader (memory source): " + fault;
}

} // namespace

std::string RunLoaderScenario(const uint8_t *data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    LoadOutcome full;
    std::string fault = LoadOnce(bytes, 0, nullptr, full);
    if (!fault.empty()) return fault;

    // The same bytes from memory are the same file: the same module or the same code.
    LoadOutcome memory;
    fault = LoadFromMemory(bytes, memory);
    if (!fault.empty()) return fault;
    if (memory.loaded != full.loaded || memory.code != full.code || memory.digest != full.digest)
        return "a memory source changed the load: code " + std::to_string(full.code) + " -> " +
               std::to_string(memory.code) + (full.loaded && memory.loaded ? ", digest" : "");

    // A host that delivers short reads must give the same module: the loader reads again
    // until each length is complete. Only skipping may tell the difference (a skip that
    // comes up short fails with LoadReadFailed).
    LoadOutcome shortReads;
    const int32_t maxRead = 1 + static_cast<int32_t>(size % 61);
    fault = LoadOnce(bytes, maxRead, "fuzz-adapter", shortReads);
    if (!fault.empty()) return fault;
    if (shortReads.loaded == full.loaded && shortReads.code == full.code &&
        shortReads.digest == full.digest)
        return "";
    if (!shortReads.loaded && shortReads.code == LoadReadFailed) return "";
    return "short reads changed the load: code " + std::to_string(full.code) + " -> " +
           std::to_string(shortReads.code) + (full.loaded && shortReads.loaded ? ", digest" : "");
}

} // namespace dbmfuzz
