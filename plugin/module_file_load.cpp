/*
 * Opens the path through the host, hands the loader a byte source over the handle, then closes it.
 */
#include "plugin/module_file_load.h"
#include "plugin/host_file_source.h"
#include "plugin/host_services.h"

Module *LoadModule(const char *path, int32_t *errorOut, const char *adapterName) {
    return LoadModuleWithReport(path, errorOut, adapterName, nullptr);
}

Module *LoadModuleWithReport(const char *path, int32_t *errorOut, const char *adapterName,
                             LoadReport *report) {
    void *file = OpenHostFile(path, 0, adapterName);
    if (file == nullptr) {
        // The loader, which otherwise receives the report, never runs on this path.
        if (report != nullptr) memset(report, 0, sizeof *report);
        if (errorOut != nullptr) *errorOut = LoadOpenFailed;
        return nullptr;
    }
    const ByteSource source = MakeHostFileSource(file);
    Module *module = LoadModuleFromSource(&source, errorOut, report);
    // source reads through the handle, so the close must follow the load.
    CloseHostFile(file);
    return module;
}
