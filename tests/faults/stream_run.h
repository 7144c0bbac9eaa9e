// One full life of a stream through the plugin's exports, recorded for the fault sweeps:
// open, several StreamSamples calls (instrument changes, echo switching), a rewind, more
// calls, close; with the watched allocation count and the host's read count after each step.
#pragma once

#include "host/standin/host_standin.h"
#include "plugin/stream.h"
#include "tests/support/dbm_writer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace faults {

// The plugin file, loaded once with dlopen, with its seven exports.
struct Plugin {
    void *handle = nullptr;
    decltype(&::InitPlugin) InitPlugin = nullptr;
    decltype(&::ClosePlugin) ClosePlugin = nullptr;
    decltype(&::OpenStream) OpenStream = nullptr;
    decltype(&::CloseStream) CloseStream = nullptr;
    decltype(&::SeekStream) SeekStream = nullptr;
    decltype(&::StreamSamples) StreamSamples = nullptr;
};

// Loads the plugin at path and watches its code for allocations; "" or what went wrong.
std::string LoadPlugin(const char *path, Plugin &plugin);

// Frames asked for in each StreamSamples call before and after the rewind.
struct StreamPlan {
    std::vector<uint32_t> before;
    std::vector<uint32_t> after;
};

struct CallRecord {
    uint32_t framesDone = 0;
    int32_t endOfStream = 0;
    uint64_t hash = 0;       // of the frames delivered
    int64_t allocations = 0; // watched allocation calls of the run so far
};

struct StreamRun {
    bool opened = false;
    int64_t allocationsAfterOpen = 0;
    int readsAfterOpen = 0;
    std::vector<CallRecord> before;
    bool playerAfterRewind = false;
    int64_t allocationsAfterRewind = 0;
    int readsAfterRewind = 0;
    std::vector<CallRecord> after;
    int64_t allocations = 0;      // watched allocation calls in the whole run
    int reads = 0;                // host reads in the whole run
    bool failureHappened = false; // the armed allocation failure was reached
    size_t failedSize = 0;
    std::string leaks; // "" or the blocks the plugin left allocated
    int64_t foreignFrees = 0;
    int openHandles = 0; // files the plugin left open
    int badCloses = 0;
};

// Runs the plan on the file bytes. setup adjusts the host (its fault plan) before the run;
// failAllocation arms the interposer (0: no failure).
StreamRun RunStream(const Plugin &plugin, const dbmtest::Bytes &file, const StreamPlan &plan,
                    int64_t failAllocation,
                    const std::function<void(standin::HostStandIn &)> &setup = {});

} // namespace faults
