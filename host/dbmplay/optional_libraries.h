// The libraries dbmplay needs only for some of its work, loaded with dlopen on first use so
// that a render to WAV or raw, --info and --help start without them: libpulse-simple to play
// through the sound server, libsndfile to write FLAC and Ogg Vorbis. The build needs only their
// headers; the functions are resolved by name when first wanted.
#pragma once

#include <cstddef>
#include <string>

#ifdef DBMPLAY_LIVE
#include <pulse/error.h>
#include <pulse/sample.h>
#include <pulse/simple.h>
#endif
#ifdef DBM_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace dbmplay {

// Opens the shared library `soname` and resolves `count` functions by the names given into
// `functions` (in order). Returns false with error set when the library is not there ("SONAME
// not found (install PACKAGE)", PACKAGE being the Debian package that ships it) or lacks one
// of the functions. A library opened stays loaded for the life of the process.
bool LoadLibraryFunctions(const char *soname, const char *package, const char *const *names,
                          void **functions, size_t count, std::string &error);

#ifdef DBMPLAY_LIVE
// The functions of libpulse's simple API that the sound-server output calls (pa_strerror and
// pa_usec_to_bytes come from libpulse, which libpulse-simple loads with it).
struct PulseFunctions {
    decltype(&pa_simple_new) simpleNew;
    decltype(&pa_simple_free) simpleFree;
    decltype(&pa_simple_write) simpleWrite;
    decltype(&pa_simple_get_latency) simpleGetLatency;
    decltype(&pa_simple_flush) simpleFlush;
    decltype(&pa_simple_drain) simpleDrain;
    decltype(&pa_strerror) strerror;
    decltype(&pa_usec_to_bytes) usecToBytes;
};

// libpulse-simple's functions, loaded on the first call (from any thread); null with error
// set when the library cannot be loaded.
const PulseFunctions *Pulse(std::string &error);
#endif

#ifdef DBM_HAVE_SNDFILE
// The functions of libsndfile that the FLAC and Ogg output calls.
struct SndfileFunctions {
    decltype(&sf_open_virtual) openVirtual;
    decltype(&sf_writef_short) writefShort;
    decltype(&sf_close) close;
    decltype(&sf_strerror) strerror;
    decltype(&sf_error_number) errorNumber;
};

// libsndfile's functions, loaded on the first call (from any thread); null with error set
// when the library cannot be loaded.
const SndfileFunctions *Sndfile(std::string &error);
#endif

} // namespace dbmplay
