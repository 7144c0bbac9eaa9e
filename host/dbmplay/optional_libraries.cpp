#include "host/dbmplay/optional_libraries.h"

#include <cstring>
#include <dlfcn.h>

namespace dbmplay {

bool LoadLibraryFunctions(const char *soname, const char *package, const char *const *names,
                          void **functions, size_t count, std::string &error) {
    void *library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        error = std::string(soname) + " not found (install " + package + ")";
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        functions[i] = ::dlsym(library, names[i]);
        if (functions[i] == nullptr) {
            error = std::string(soname) + " has no " + names[i] + " (reinstall " + package + ")";
            ::dlclose(library);
            return false;
        }
    }
    return true;
}

namespace {

// A record of function pointers filled by LoadLibraryFunctions: it is read as an array of
// pointers, so every member must be one.
template <typename Functions, size_t Count>
struct Loaded {
    static_assert(sizeof(Functions) == Count * sizeof(void *));
    Functions functions{};
    bool ok = false;
    std::string error;

    Loaded(const char *soname, const char *package, const char *const (&names)[Count]) {
        void *pointers[Count] = {};
        ok = LoadLibraryFunctions(soname, package, names, pointers, Count, error);
        if (ok) std::memcpy(&functions, pointers, sizeof functions);
    }
    const Functions *Get(std::string &why) const {
        if (!ok) why = error;
        return ok ? &functions : nullptr;
    }
};

} // namespace

#ifdef DBMPLAY_LIVE
const PulseFunctions *Pulse(std::string &error) {
    static constexpr const char *kNames[] = {
        "pa_simple_new",   "pa_simple_free",  "pa_simple_write", "pa_simple_get_latency",
        "pa_simple_flush", "pa_simple_drain", "pa_strerror",     "pa_usec_to_bytes"};
    static const Loaded<PulseFunctions, 8> loaded("libpulse-simple.so.0", "libpulse0", kNames);
    return loaded.Get(error);
}
#endif

#ifdef DBM_HAVE_SNDFILE
const SndfileFunctions *Sndfile(std::string &error) {
    static constexpr const char *kNames[] = {"sf_open_virtual", "sf_writef_short", "sf_close",
                                             "sf_strerror", "sf_error_number"};
    static const Loaded<SndfileFunctions, 5> loaded("libsndfile.so.1", "libsndfile1", kNames);
    return loaded.Get(error);
}
#endif

} // namespace dbmplay
