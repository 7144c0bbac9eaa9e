#include "host/dbmplay/module_file.h"

#include "module/loader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace dbmplay {

namespace {

uint32_t BigEndian32(const unsigned char *bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

// Walks the chunk headers of the file without reading their contents. Returns the id of
// the chunk that the file ends inside of, or an empty string when every chunk is whole.
std::string TruncatedChunk(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::error_code code;
    auto fileSize = std::filesystem::file_size(path, code);
    if (!file || code) return {};
    uint64_t offset = 8;
    file.seekg(8);
    while (offset < fileSize) {
        unsigned char header[8];
        file.read(reinterpret_cast<char *>(header), 8);
        if (file.gcount() < 8) return "chunk header";
        int32_t size = static_cast<int32_t>(BigEndian32(header + 4));
        uint64_t content = size > 0 ? static_cast<uint64_t>(size) : 0;
        offset += 8;
        if (offset + content > fileSize) {
            std::string id(reinterpret_cast<char *>(header), 4);
            for (char &c : id) {
                if (c < 0x20 || c > 0x7E) c = '?';
            }
            return id;
        }
        offset += content;
        file.seekg(static_cast<std::streamoff>(offset));
    }
    return {};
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

ModulePtr LoadModuleFile(const std::string &path, std::string &error, std::string &warning) {
    std::error_code code;
    if (std::filesystem::is_directory(path, code)) {
        error = "cannot be opened: it is a folder";
        return nullptr;
    }
    std::FILE *probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) {
        error = std::string("cannot be opened: ") + std::strerror(errno);
        return nullptr;
    }
    unsigned char header[8] = {};
    size_t got = std::fread(header, 1, sizeof header, probe);
    bool readError = std::ferror(probe) != 0;
    std::fclose(probe);
    if (readError) {
        error = "truncated or unreadable: the file cannot be read";
        return nullptr;
    }
    if (got == 0) {
        error = "not a DigiBooster module: the file is empty";
        return nullptr;
    }
    if (got < 4 || std::memcmp(header, "DBM0", 4) != 0) {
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

    int32_t loadError = LoadOk;
    Module *module = LoadModule(path.c_str(), &loadError, nullptr);
    if (module != nullptr) {
        std::string chunk = TruncatedChunk(path);
        if (!chunk.empty()) {
            warning = "the file is truncated (it ends inside its " + chunk +
                      (chunk == "chunk header" ? "" : " chunk") +
                      "); the missing data plays as silence";
        }
        return ModulePtr(module);
    }

    if (loadError == LoadBadData || loadError == LoadReadFailed || loadError == LoadNoInfo) {
        std::string chunk = TruncatedChunk(path);
        if (!chunk.empty()) {
            error = "truncated or unreadable: the file ends inside its " + chunk +
                    (chunk == "chunk header" ? "" : " chunk");
            return nullptr;
        }
    }
    error = LoadErrorText(loadError);
    return nullptr;
}

std::vector<int> ReadSampleWidths(const std::string &path) {
    std::vector<int> widths;
    std::ifstream file(path, std::ios::binary);
    if (!file) return widths;
    file.seekg(8);
    unsigned char header[8];
    while (file.read(reinterpret_cast<char *>(header), 8)) {
        int32_t size = static_cast<int32_t>(BigEndian32(header + 4));
        uint64_t content = size > 0 ? static_cast<uint64_t>(size) : 0;
        std::streamoff next = file.tellg() + static_cast<std::streamoff>(content);
        if (std::memcmp(header, "SMPL", 4) == 0) {
            widths.clear(); // a later SMPL chunk replaces an earlier one, as in the loader
            uint64_t used = 0;
            unsigned char entry[8];
            while (used + 8 <= content && file.read(reinterpret_cast<char *>(entry), 8)) {
                uint32_t flags = BigEndian32(entry) & 7;
                uint64_t frames = BigEndian32(entry + 4);
                int bytes = flags == 1 ? 1 : flags == 2 ? 2 : flags == 4 ? 4 : 0;
                if (bytes == 0) break;
                widths.push_back(bytes * 8);
                used += 8 + frames * static_cast<uint64_t>(bytes);
                file.seekg(static_cast<std::streamoff>(frames * static_cast<uint64_t>(bytes)),
                           std::ios::cur);
            }
        }
        file.clear();
        file.seekg(next);
    }
    return widths;
}

} // namespace dbmplay
