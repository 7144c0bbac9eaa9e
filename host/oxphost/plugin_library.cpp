#include "host/oxphost/plugin_library.h"

#include <dlfcn.h>

namespace oxphost {

namespace {

template <typename Fn>
void Lookup(void *handle, const char *name, Fn &slot, std::vector<std::string> &missing) {
    slot = reinterpret_cast<Fn>(dlsym(handle, name));
    if (slot == nullptr) missing.emplace_back(name);
}

} // namespace

PluginLibrary::~PluginLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

bool PluginLibrary::Load(const std::string &path) {
    // dlopen searches the library path for a bare name; a plugin given on the command line is
    // a file, so a bare name means one in the current directory.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *message = dlerror();
        error_ = message != nullptr ? message : "dlopen failed";
        return false;
    }
    Lookup(handle_, "InitPlugin", exports_.InitPlugin, missing_);
    Lookup(handle_, "ClosePlugin", exports_.ClosePlugin, missing_);
    Lookup(handle_, "GetFormatName", exports_.GetFormatName, missing_);
    Lookup(handle_, "OpenStream", exports_.OpenStream, missing_);
    Lookup(handle_, "CloseStream", exports_.CloseStream, missing_);
    Lookup(handle_, "SeekStream", exports_.SeekStream, missing_);
    Lookup(handle_, "StreamSamples", exports_.StreamSamples, missing_);
    return true;
}

} // namespace oxphost
