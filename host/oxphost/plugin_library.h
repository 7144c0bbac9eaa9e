// A plugin file loaded with dlopen and its seven host exports, looked up by name.
#pragma once

#include "plugin/stream.h"

#include <string>
#include <vector>

namespace oxphost {

struct PluginExports {
    decltype(&::InitPlugin) InitPlugin = nullptr;
    decltype(&::ClosePlugin) ClosePlugin = nullptr;
    decltype(&::GetFormatName) GetFormatName = nullptr;
    decltype(&::OpenStream) OpenStream = nullptr;
    decltype(&::CloseStream) CloseStream = nullptr;
    decltype(&::SeekStream) SeekStream = nullptr;
    decltype(&::StreamSamples) StreamSamples = nullptr;
};

// Owns one dlopen handle of a plugin file; closes it on destruction.
class PluginLibrary {
  public:
    PluginLibrary() = default;
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary &) = delete;
    PluginLibrary &operator=(const PluginLibrary &) = delete;

    // Loads path (RTLD_NOW | RTLD_LOCAL) and looks up the seven exports. Returns false with
    // error() set when the file does not load; a loaded file with missing exports returns
    // true and lists them in missing().
    bool Load(const std::string &path);
    bool complete() const { return missing_.empty() && handle_ != nullptr; }
    const std::vector<std::string> &missing() const { return missing_; }
    const std::string &error() const { return error_; }
    const PluginExports &exports() const { return exports_; }

  private:
    void *handle_ = nullptr;
    PluginExports exports_;
    std::vector<std::string> missing_;
    std::string error_;
};

} // namespace oxphost
