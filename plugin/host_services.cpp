/*
 * Routes opening, reading and closing through the host's file table, looked up anew on each call,
 * so a changed gPluginHost.api takes effect at once.
 */
#include "plugin/host_services.h"

PluginHost gPluginHost = {nullptr, 0, 0};

namespace {

template <typename Fn>
Fn FileFunction(int entry) {
    // Fn must match the entry's real signature; nothing checks the pairing.
    return reinterpret_cast<Fn>(gPluginHost.api->fileTable[entry]);
}

} // namespace

void *OpenHostFile(const char *name, int32_t mode, const char *adapterName) {
    const HostApi *api = gPluginHost.api;
    if (api == nullptr) return nullptr;
    if (adapterName != nullptr && api->version >= 6) {
        // The list lives on this stack frame, so it is valid only during the open call.
        const HostTagItem tags[2] = {
            {HostTagAdapterName, 0, reinterpret_cast<uintptr_t>(adapterName)},
            {HostTagEnd, 0, 0},
        };
        return FileFunction<HostOpenWithTagsFn>(HostFileOpenWithTags)(name, mode, tags);
    }
    return FileFunction<HostOpenFn>(HostFileOpen)(name, mode);
}

int32_t ReadHostFile(void *handle, void *buffer, int32_t length) {
    if (gPluginHost.api == nullptr) return -1;
    return FileFunction<HostReadFn>(HostFileRead)(handle, buffer, length);
}

void CloseHostFile(void *handle) {
    if (gPluginHost.api == nullptr) return;
    FileFunction<HostCloseFn>(HostFileClose)(handle);
}
