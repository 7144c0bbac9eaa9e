#include "tests/faults/stream_run.h"

#include "tests/faults/allocation_interposer.h"

#include <dlfcn.h>

namespace faults {

namespace {

constexpr const char *kFileName = "sweep.dbm";

template <typename Fn>
bool Lookup(void *handle, const char *name, Fn &slot) {
    slot = reinterpret_cast<Fn>(dlsym(handle, name));
    return slot != nullptr;
}

// FNV-1a taken over whole 16-bit samples, not bytes, so its values differ from check_hash's for
// the same audio. The cast stops sign extension: -1 mixes in 0xFFFF, not 64 set bits. A count of 0
// returns the start value.
uint64_t Hash(const int16_t *samples, size_t count) {
    uint64_t hash = 14695981039346656037ULL;
    for (size_t i = 0; i < count; ++i) {
        hash ^= static_cast<uint16_t>(samples[i]);
        hash *= 1099511628211ULL;
    }
    return hash;
}

std::vector<CallRecord> Stream(const Plugin &plugin, StreamState *stream,
                               const std::vector<uint32_t> &sizes) {
    std::vector<CallRecord> calls;
    for (uint32_t frames : sizes) {
        // Two samples per frame: 100 frames need 200. Only the framesDone part is hashed, so a
        // short call leaves the rest out.
        std::vector<int16_t> buffer(2 * static_cast<size_t>(frames));
        SampleRequest request{buffer.data(), frames, 0, 0};
        plugin.StreamSamples(stream, &request);
        calls.push_back({request.framesDone, request.endOfStream,
                         Hash(buffer.data(), 2 * static_cast<size_t>(request.framesDone)),
                         AllocationCalls()});
    }
    return calls;
}

} // namespace

std::string LoadPlugin(const char *path, Plugin &plugin) {
    // RTLD_NOW binds every function at load, so a missing dependency shows here and not in the
    // middle of a run.
    plugin.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (plugin.handle == nullptr) return std::string("dlopen: ") + dlerror();
    if (!Lookup(plugin.handle, "InitPlugin", plugin.InitPlugin) ||
        !Lookup(plugin.handle, "ClosePlugin", plugin.ClosePlugin) ||
        !Lookup(plugin.handle, "OpenStream", plugin.OpenStream) ||
        !Lookup(plugin.handle, "CloseStream", plugin.CloseStream) ||
        !Lookup(plugin.handle, "SeekStream", plugin.SeekStream) ||
        !Lookup(plugin.handle, "StreamSamples", plugin.StreamSamples))
        return "an export is missing";
    if (!WatchObjectOf(reinterpret_cast<const void *>(plugin.InitPlugin)))
        return "the plugin's code segment is not found";
    return "";
}

StreamRun RunStream(const Plugin &plugin, const dbmtest::Bytes &file, const StreamPlan &plan,
                    int64_t failAllocation,
                    const std::function<void(standin::HostStandIn &)> &setup) {
    StreamRun run;
    // Compared after the inner block has destroyed the host, so that the host's own blocks do not
    // count as leaks.
    const size_t liveBefore = LiveBlockCount();
    {
        standin::HostStandIn host(6);
        host.SetRealFilesAllowed(false);
        host.AddFile(kFileName, file);
        if (setup) setup(host);
        standin::ScopedHost scope(host);

        ResetCalls();
        FailAllocation(failAllocation);
        PluginInfo info{};
        info.hostVersion = 6;
        plugin.InitPlugin(&info, host.Api());
        StreamRequest request{};
        StreamState *stream = plugin.OpenStream(kFileName, &request);
        run.opened = stream != nullptr;
        run.allocationsAfterOpen = AllocationCalls();
        run.readsAfterOpen = host.counts().reads;
        // After a failed open both call lists stay empty, but ClosePlugin and the final counts
        // still run.
        if (stream != nullptr) {
            run.before = Stream(plugin, stream, plan.before);
            plugin.SeekStream(stream, 0);
            run.playerAfterRewind = stream->player != nullptr;
            run.allocationsAfterRewind = AllocationCalls();
            run.readsAfterRewind = host.counts().reads;
            run.after = Stream(plugin, stream, plan.after);
            plugin.CloseStream(stream);
        }
        plugin.ClosePlugin();
        run.allocations = AllocationCalls();
        run.reads = host.counts().reads;
        run.openHandles = host.openHandles();
        run.badCloses = host.counts().badCloses;
    }
    run.failureHappened = FailureHappened();
    run.failedSize = FailedSize();
    run.foreignFrees = ForeignFrees();
    FailAllocation(0);
    if (LiveBlockCount() != liveBefore) run.leaks = DescribeLiveBlocks();
    return run;
}

} // namespace faults
