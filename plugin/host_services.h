// The host's function tables as the plugin sees them, and the only way the plugin reaches
// files. Layouts are the host's (64-bit offsets); the plugin reads HostApi only at the
// offsets listed and never writes it.
#pragma once

#include "base/c_library.h"

// A host function as stored in a table: the real signature is restored at the call.
using HostFunction = void (*)();

// Host layout: version at 0, registration table at 16, file table at 24.
// Bytes 4 to 15 belong to the host and are never touched.
struct HostApi {
    int32_t version;                       // host API version; 6 or higher enables adapter names
    uint8_t hostPrivate[12];               // not ours
    const HostFunction *registrationTable; // entry 19 (byte 152): RegisterFileType
    const HostFunction *fileTable;         // entries 0 Open, 1 Close, 3 Read, 32 OpenWithTags
};
static_assert(offsetof(HostApi, version) == 0);
static_assert(offsetof(HostApi, registrationTable) == 16);
static_assert(offsetof(HostApi, fileTable) == 24);

// Host tag list item: u32 tag padded to 8 bytes, then an 8-byte value; tag 0 ends a list.
struct HostTagItem {
    uint32_t tag;
    uint32_t padding;
    uintptr_t value;
};
static_assert(sizeof(HostTagItem) == 16);
static_assert(offsetof(HostTagItem, value) == 8);

enum : uint32_t { HostTagEnd = 0, HostTagAdapterName = 1 };

// Table entry numbers.
enum : int {
    HostFileOpen = 0,
    HostFileClose = 1,
    HostFileRead = 3,
    HostFileOpenWithTags = 32,
    HostRegisterFileType = 19,
};

// Signatures of the host functions the plugin calls.
using HostOpenFn = void *(*)(const char *name, int32_t mode);
using HostOpenWithTagsFn = void *(*)(const char *name, int32_t mode, const HostTagItem *tags);
using HostReadFn = int32_t (*)(void *handle, void *buffer, int32_t length);
using HostCloseFn = int32_t (*)(void *handle);
struct PluginInfo;
using HostRegisterFileTypeFn = int32_t (*)(PluginInfo *info, int32_t type, const char *name,
                                           const void *reserved, const char *extension,
                                           int32_t flags, int32_t extra);

// Plugin-wide host state: set by InitPlugin (tests set it directly), read by every file access.
struct PluginHost {
    const HostApi *api;   // null until InitPlugin receives one
    int32_t hostVersion;  // host version as read from the PluginInfo record
    int32_t hostRevision; // host revision as read from the PluginInfo record
};
extern PluginHost gPluginHost;

// Opens a file through the host. With a non-null adapterName on an API of version 6 or
// later the open carries the tag list {1, adapterName}, {0}; otherwise it is a plain Open.
// Returns the host's handle, null on failure (also when no host API is known).
void *OpenHostFile(const char *name, int32_t mode, const char *adapterName);

// Reads up to length bytes; returns the host's count (below 1 means failure; -1 without a host).
int32_t ReadHostFile(void *handle, void *buffer, int32_t length);

// Closes a handle obtained from OpenHostFile; the host's result is ignored.
void CloseHostFile(void *handle);
