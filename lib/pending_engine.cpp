// Stand-ins for engine operations being added on other branches: the loader reads the source
// whole and loads it through a host of its own (one load at a time); there are no snapshots
// (a seek renders from the start) and no wrap stop.
#include "lib/pending_engine.h"

#include "base/allocation.h"
#include "plugin/host_services.h"

namespace {

int32_t ReadMemory(void *context, void *buffer, int32_t length) {
    MemorySource *memory = static_cast<MemorySource *>(context);
    size_t left = memory->size - memory->position;
    size_t count = size_t(length) < left ? size_t(length) : left;
    if (count == 0) return 0;
    memcpy(buffer, memory->data + memory->position, count);
    memory->position += count;
    return int32_t(count);
}

MemorySource gOpenFile;

void *OpenStub(const char *, int32_t) {
    return &gOpenFile;
}
int32_t CloseStub(void *) {
    return 1;
}
int32_t ReadStub(void *handle, void *buffer, int32_t length) {
    return ReadMemory(handle, buffer, length);
}

} // namespace

ByteSource MakeMemorySource(MemorySource *memory, const void *data, size_t size) {
    memory->data = static_cast<const uint8_t *>(data);
    memory->size = size;
    memory->position = 0;
    return ByteSource{memory, &ReadMemory};
}

int32_t ReadSourceFully(const ByteSource *source, void *buffer, int32_t length) {
    int32_t done = 0;
    while (done < length) {
        int32_t got =
            source->read(source->context, static_cast<uint8_t *>(buffer) + done, length - done);
        if (got < 1) break;
        done += got > length - done ? length - done : got;
    }
    return done;
}

Module *LoadModuleFromSource(const ByteSource *source, int32_t *errorOut, LoadReport *report) {
    size_t capacity = 65536;
    size_t size = 0;
    uint8_t *data = static_cast<uint8_t *>(AllocZeroed(capacity, 1));
    for (;;) {
        if (data == nullptr) {
            if (errorOut != nullptr) *errorOut = LoadNoMemory;
            if (report != nullptr) memset(report, 0, sizeof *report);
            return nullptr;
        }
        int32_t got = ReadSourceFully(source, data + size, int32_t(capacity - size));
        size += size_t(got);
        if (size < capacity) break;
        uint8_t *bigger = static_cast<uint8_t *>(AllocZeroed(capacity * 2, 1));
        if (bigger != nullptr) memcpy(bigger, data, size);
        Release(data);
        data = bigger;
        capacity *= 2;
    }
    static HostFunction table[33];
    table[HostFileOpen] = reinterpret_cast<HostFunction>(&OpenStub);
    table[HostFileClose] = reinterpret_cast<HostFunction>(&CloseStub);
    table[HostFileRead] = reinterpret_cast<HostFunction>(&ReadStub);
    static HostApi api;
    api.version = 1;
    api.fileTable = table;
    PluginHost saved = gPluginHost;
    gPluginHost.api = &api;
    gOpenFile = MemorySource{data, size, 0};
    Module *module = LoadModuleWithReport("memory", errorOut, nullptr, report);
    gPluginHost = saved;
    Release(data);
    return module;
}

PlayerSnapshot *SavePlayerState(const Player *) {
    return nullptr;
}
int32_t RestorePlayerState(Player *, const PlayerSnapshot *) {
    return 0;
}
void FreePlayerSnapshot(PlayerSnapshot *) {}
size_t PlayerSnapshotBytes(const PlayerSnapshot *) {
    return 0;
}
void SetWrapStops(Player *, int32_t) {}
