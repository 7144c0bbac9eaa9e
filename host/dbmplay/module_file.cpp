#include "host/dbmplay/module_file.h"

#include "plugin/module_file_load.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace dbmplay {

namespace {

// The id of the chunk the file ended inside, as the loader saw it ("chunk header" when it
// ended inside one); empty when every chunk it read was whole.
std::string TruncatedChunk(const LoadReport &report) {
    if (report.fileEnd == LoadEndInChunkHeader) return "chunk header";
    if (report.fileEnd != LoadEndInChunk) return {};
    std::string id(reinterpret_cast<const char *>(report.endChunk), 4);
    for (char &c : id) {
        if (c < 0x20 || c > 0x7E) c = '?';
    }
    return id;
}

} // namespace

std::string LoadErrorText(int32_t code) {
    switch (code) {
    case LoadOpenFailed:
        return "cannot be opened";
    case LoadNoMemory:
        return "out of memory (the module is too large to load)";
    case LoadBadData:
        return "damaged data (a value out of range or a broken chunk)";
    case LoadBadVersion:
        return "unsupported format version";
    case LoadReadFailed:
        return "truncated or unreadable";
    case LoadNoInfo:
        return "damaged data (the INFO chunk is missing or comes after the data)";
    default:
        return "cannot be loaded (loader code " + std::to_string(code) + ")";
    }
}

ModulePtr LoadModuleFile(const std::string &path, std::string &error, std::string &warning,
                         std::vector<int> &sampleWidths) {
    std::error_code code;
    if (std::filesystem::is_directory(path, code)) {
        error = "cannot be opened: it is a folder";
        return nullptr;
    }
    // One probe before the load, for what only the system can say: why the file cannot be
    // opened, or that it cannot be read at all (the host's reads tell that apart from an end).
    std::FILE *probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) {
        error = std::string("cannot be opened: ") + std::strerror(errno);
        return nullptr;
    }
    std::fgetc(probe);
    bool readError = std::ferror(probe) != 0;
    std::fclose(probe);
    if (readError) {
        error = "truncated or unreadable: the file cannot be read";
        return nullptr;
    }

    LoadReport report;
    int32_t loadError = LoadOk;
    ModulePtr module(LoadModuleWithReport(path.c_str(), &loadError, nullptr, &report));
    const int got = report.headerBytes;
    const uint8_t *header = report.header;
    // Without the module record the loader reads no header.
    if (loadError == LoadOpenFailed || (got == 0 && loadError == LoadNoMemory)) {
        error = LoadErrorText(loadError);
        return nullptr;
    }
    if (got == 0) {
        error = "not a DigiBooster module: the file is empty";
        return nullptr;
    }
    if (got < 4 || std::memcmp(header, ModuleMagic, 4) != 0) {
        error = "not a DigiBooster module";
        return nullptr;
    }
    if (got >= 5 && header[4] != 2 && header[4] != 3) {
        error = "unsupported format version " + std::to_string(header[4]) +
                " (versions 2 and 3 are supported)";
        return nullptr;
    }
    if (got < 8) {
        error = "truncated or unreadable: the file ends inside its header";
        return nullptr;
    }

    if (module != nullptr) {
        for (int i = 0; i < report.sampleCount && report.sampleWidths[i] != 0; ++i)
            sampleWidths.push_back(report.sampleWidths[i] * 8);
        std::string chunk = TruncatedChunk(report);
        if (!chunk.empty()) {
            warning = "the file is truncated (it ends inside its " + chunk +
                      (chunk == "chunk header" ? "" : " chunk") +
                      "); the missing data plays as silence";
        }
        return module;
    }

    if (loadError == LoadBadData || loadError == LoadReadFailed || loadError == LoadNoInfo) {
        std::string chunk = TruncatedChunk(report);
        if (!chunk.empty()) {
            error = "truncated or unreadable: the file ends inside its " + chunk +
                    (chunk == "chunk header" ? "" : " chunk");
            return nullptr;
        }
    }
    error = LoadErrorText(loadError);
    return nullptr;
}

ModulePtr LoadModuleFor(const Options &options, const std::string &path, std::string &error,
                        std::string &warning, std::vector<int> &sampleWidths) {
    ModulePtr module = LoadModuleFile(path, error, warning, sampleWidths);
    if (!module) return nullptr;
    error = SongChoiceProblem(options, *module);
    if (!error.empty()) return nullptr;
    return module;
}

} // namespace dbmplay
