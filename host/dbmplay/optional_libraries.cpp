/*
 * Loads shared libraries at run time, so that a missing one becomes an error message naming the
 * package to install. LoadLibraryFunctions looks up a list of names, Loaded copies the addresses
 * into a record of typed function pointers and remembers the outcome, and Pulse and Sndfile each
 * keep one such record in a static. The load is therefore tried once, on the first call, and later
 * calls get the same record or the same error.
 */
#include "host/dbmplay/optional_libraries.h"

#include <cstring>
#include <dlfcn.h>

namespace dbmplay {

bool LoadLibraryFunctions(const char *soname, const char *package, const char *const *names,
                          void **functions, size_t count, std::string &error) {
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call into the library;
    // RTLD_LOCAL keeps its symbols from resolving references in libraries loaded afterwards.
    void *library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        error = std::string(soname) + " not found (install " + package + ")";
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        // Results go by position, functions[i] for names[i]. After a failure the entries already
        // filled belong to a closed library and must not be called.
        functions[i] = ::dlsym(library, names[i]);
        if (functions[i] == nullptr) {
            error = std::string(soname) + " has no " + names[i] + " (reinstall " + package + ")";
            ::dlclose(library);
            return false;
        }
    }
    // The handle stays open on purpose: the addresses hold only while the library is loaded.
    return true;
}

namespace {

// A record of function pointers filled by LoadLibraryFunctions: it is read as an array of
// pointers, so every member must be one.
template <typename Functions, size_t Count>
struct Loaded {
    // Catches a record and a name list of different lengths, but not a different order: a name out
    // of place would put a function behind the wrong member's type.
    static_assert(sizeof(Functions) == Count * sizeof(void *));
    Functions functions{};
    bool ok = false;
    std::string error;

    Loaded(const char *soname, const char *package, const char *const (&names)[Count]) {
        void *pointers[Count] = {};
        ok = LoadLibraryFunctions(soname, package, names, pointers, Count, error);
        // Copying the bytes spares a cast for each member. After a failed load nothing is copied
        // and the members stay null.
        if (ok) std::memcpy(&functions, pointers, sizeof functions);
    }
    const Functions *Get(std::string &why) const {
        // why is left untouched on success; after a failure each call hands out the stored message
        // again.
        if (!ok) why = error;
        return ok ? &functions : nullptr;
    }
};

} // namespace

#ifdef DBMPLAY_LIVE
const PulseFunctions *Pulse(std::string &error) {
    // Must follow the order of the members of PulseFunctions, since the addresses are copied in by
    // position.
    static constexpr const char *kNames[] = {"pa_threaded_mainloop_new",
                                             "pa_threaded_mainloop_start",
                                             "pa_threaded_mainloop_stop",
                                             "pa_threaded_mainloop_free",
                                             "pa_threaded_mainloop_lock",
                                             "pa_threaded_mainloop_unlock",
                                             "pa_threaded_mainloop_get_api",
                                             "pa_context_new",
                                             "pa_context_connect",
                                             "pa_context_get_state",
                                             "pa_context_errno",
                                             "pa_context_disconnect",
                                             "pa_context_unref",
                                             "pa_stream_new",
                                             "pa_stream_connect_playback",
                                             "pa_stream_get_state",
                                             "pa_stream_disconnect",
                                             "pa_stream_unref",
                                             "pa_stream_writable_size",
                                             "pa_stream_write",
                                             "pa_stream_get_time",
                                             "pa_stream_cork",
                                             "pa_stream_update_timing_info",
                                             "pa_stream_get_timing_info",
                                             "pa_stream_flush",
                                             "pa_stream_trigger",
                                             "pa_stream_drain",
                                             "pa_operation_get_state",
                                             "pa_operation_cancel",
                                             "pa_operation_unref",
                                             "pa_strerror",
                                             "pa_usec_to_bytes"};
    // C++ runs this initialisation once even when several threads arrive together. A failed load
    // is not tried again while the process lives.
    static const Loaded<PulseFunctions, 32> loaded("libpulse.so.0", "libpulse0", kNames);
    return loaded.Get(error);
}
#endif

#ifdef DBM_HAVE_SNDFILE
const SndfileFunctions *Sndfile(std::string &error) {
    static constexpr const char *kNames[] = {"sf_open_virtual", "sf_writef_short", "sf_close",
                                             "sf_strerror", "sf_error_number"};
    // The 5 has to match both the names above and the members of SndfileFunctions, so adding a
    // function means changing all three.
    static const Loaded<SndfileFunctions, 5> loaded("libsndfile.so.1", "libsndfile1", kNames);
    return loaded.Get(error);
}
#endif

} // namespace dbmplay
