// The plugin's registration with the host: the PluginInfo record in the host's layout and the
// three plugin-wide exports. The record is the host's; the plugin writes only the fields it owns.
#pragma once

#include "plugin/host_services.h"

// Marks the seven functions the host looks up by name; everything else stays hidden.
#define DBM_EXPORT extern "C" __attribute__((visibility("default")))

// Host layout (64-bit offsets). Bytes 20 to 23 and 56 to 63 belong to the host and are
// never written.
struct PluginInfo {
    uint32_t capabilities;   // capability bits announced to the host: 0x10
    int32_t pluginVersion;   // 1
    int32_t pluginRevision;  // 1
    int32_t hostVersion;     // in: the host's version; out: the version required, 5
    int32_t hostRevision;    // in: the host's revision; out: the revision required, 0
    uint8_t hostPrivateA[4]; // not ours
    const char *name;        // "DigiBooster"
    const char *moduleName;  // "digibooster"
    const char *author;      // constant author line, never null
    const char *description; // constant one-line description
    uint8_t hostPrivateB[8]; // not ours
    const char *url;         // constant web address, never null
    const char *date;        // "01.07.15"
    uintptr_t reservedA;     // 0
    uintptr_t reservedB;     // 0
};
static_assert(offsetof(PluginInfo, capabilities) == 0);
static_assert(offsetof(PluginInfo, pluginVersion) == 4);
static_assert(offsetof(PluginInfo, pluginRevision) == 8);
static_assert(offsetof(PluginInfo, hostVersion) == 12);
static_assert(offsetof(PluginInfo, hostRevision) == 16);
static_assert(offsetof(PluginInfo, hostPrivateA) == 20);
static_assert(offsetof(PluginInfo, name) == 24);
static_assert(offsetof(PluginInfo, moduleName) == 32);
static_assert(offsetof(PluginInfo, author) == 40);
static_assert(offsetof(PluginInfo, description) == 48);
static_assert(offsetof(PluginInfo, hostPrivateB) == 56);
static_assert(offsetof(PluginInfo, url) == 64);
static_assert(offsetof(PluginInfo, date) == 72);
static_assert(offsetof(PluginInfo, reservedA) == 80);
static_assert(offsetof(PluginInfo, reservedB) == 88);
static_assert(sizeof(PluginInfo) == 96);

// Host 5.0 is what the plugin requires; file types are registered from host 5.3 on.
enum : int32_t {
    PluginRequiredHostVersion = 5,
    PluginRequiredHostRevision = 0,
    PluginRegistrationHostVersion = 5,
    PluginRegistrationHostRevision = 3,
    PluginFileTypeKind = 2, // the registration type passed to RegisterFileType
};

// Reads the host's version from info, fills every plugin-owned field of info, keeps hostApi for
// all later file access and registers the "dbm" file type on host 5.3 or later. A null info
// skips the record and the registration; a null hostApi leaves the plugin without file access.
// Always returns 1.
DBM_EXPORT int32_t InitPlugin(PluginInfo *info, const HostApi *hostApi);

// Does nothing: the plugin holds no plugin-wide resources.
DBM_EXPORT void ClosePlugin(void);

// Returns the constant name of the format, "DigiBooster", with or without InitPlugin.
DBM_EXPORT const char *GetFormatName(void);
