// InitPlugin, ClosePlugin and GetFormatName: how the plugin introduces itself to the host.
#include "plugin/plugin_info.h"

namespace {

const char FormatName[] = "DigiBooster";
const char ModuleName[] = "digibooster";
const char AuthorLine[] = "The digibooster.oxp developers";
const char Description[] = "Enables Ombrix to play DigiBooster modules";
const char WebAddress[] = "";
const char ReleaseDate[] = "01.07.15";
const char FileExtension[] = "dbm";

// Host 5.3 is the first that knows how to register a file type.
bool HostRegistersFileTypes(int32_t version, int32_t revision) {
    if (version != PluginRegistrationHostVersion) return version > PluginRegistrationHostVersion;
    return revision >= PluginRegistrationHostRevision;
}

// Writes every field the plugin owns; the host's private bytes stay as they are.
void FillPluginInfo(PluginInfo *info) {
    info->capabilities = 0x10;
    info->pluginVersion = 1;
    info->pluginRevision = 1;
    info->hostVersion = PluginRequiredHostVersion;
    info->hostRevision = PluginRequiredHostRevision;
    info->name = FormatName;
    info->moduleName = ModuleName;
    info->author = AuthorLine;
    info->description = Description;
    info->url = WebAddress;
    info->date = ReleaseDate;
    info->reservedA = 0;
    info->reservedB = 0;
}

// Registers "dbm" with the host. A host whose table lacks the entry gets no registration
// rather than a call through null.
void RegisterFileType(const HostApi *hostApi, PluginInfo *info) {
    const HostFunction *table = hostApi->registrationTable;
    if (table == nullptr || table[HostRegisterFileType] == nullptr) return;
    reinterpret_cast<HostRegisterFileTypeFn>(table[HostRegisterFileType])(
        info, PluginFileTypeKind, FormatName, nullptr, FileExtension, 0, 0);
}

} // namespace

DBM_EXPORT int32_t InitPlugin(PluginInfo *info, const HostApi *hostApi) {
    // The plugin-wide state always describes the latest call: a second InitPlugin without a
    // host API must not leave a reference to a host that may be gone.
    gPluginHost.api = hostApi;
    gPluginHost.hostVersion = 0;
    gPluginHost.hostRevision = 0;
    if (info == nullptr) return 1;
    gPluginHost.hostVersion = info->hostVersion;
    gPluginHost.hostRevision = info->hostRevision;
    FillPluginInfo(info);
    if (hostApi == nullptr) return 1;
    if (HostRegistersFileTypes(gPluginHost.hostVersion, gPluginHost.hostRevision)) {
        RegisterFileType(hostApi, info);
    }
    return 1;
}

DBM_EXPORT void ClosePlugin(void) {}

DBM_EXPORT const char *GetFormatName(void) {
    return FormatName;
}
