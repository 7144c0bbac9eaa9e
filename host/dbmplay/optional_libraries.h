// The libraries dbmplay needs only for some of its work, loaded with dlopen on first use so
// that a render to WAV or raw, --info and --help start without them: libpulse to play through
// the sound server, libsndfile to write FLAC and Ogg Vorbis. The build needs only their
// headers; the functions are resolved by name when first wanted.
#pragma once

#include <cstddef>
#include <string>

#ifdef DBMPLAY_LIVE
#include <pulse/pulseaudio.h>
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
// The functions of libpulse's asynchronous API on a threaded main loop that the sound-server
// output calls.
struct PulseFunctions {
    decltype(&pa_threaded_mainloop_new) threadedMainloopNew;
    decltype(&pa_threaded_mainloop_start) threadedMainloopStart;
    decltype(&pa_threaded_mainloop_stop) threadedMainloopStop;
    decltype(&pa_threaded_mainloop_free) threadedMainloopFree;
    decltype(&pa_threaded_mainloop_lock) threadedMainloopLock;
    decltype(&pa_threaded_mainloop_unlock) threadedMainloopUnlock;
    decltype(&pa_threaded_mainloop_get_api) threadedMainloopGetApi;
    decltype(&pa_context_new) contextNew;
    decltype(&pa_context_connect) contextConnect;
    decltype(&pa_context_get_state) contextGetState;
    decltype(&pa_context_errno) contextErrno;
    decltype(&pa_context_disconnect) contextDisconnect;
    decltype(&pa_context_unref) contextUnref;
    decltype(&pa_stream_new) streamNew;
    decltype(&pa_stream_connect_playback) streamConnectPlayback;
    decltype(&pa_stream_get_state) streamGetState;
    decltype(&pa_stream_disconnect) streamDisconnect;
    decltype(&pa_stream_unref) streamUnref;
    decltype(&pa_stream_writable_size) streamWritableSize;
    decltype(&pa_stream_write) streamWrite;
    decltype(&pa_stream_get_time) streamGetTime;
    decltype(&pa_stream_cork) streamCork;
    decltype(&pa_stream_update_timing_info) streamUpdateTimingInfo;
    decltype(&pa_stream_get_timing_info) streamGetTimingInfo;
    decltype(&pa_stream_flush) streamFlush;
    decltype(&pa_stream_trigger) streamTrigger;
    decltype(&pa_stream_drain) streamDrain;
    decltype(&pa_operation_get_state) operationGetState;
    decltype(&pa_operation_cancel) operationCancel;
    decltype(&pa_operation_unref) operationUnref;
    decltype(&pa_strerror) strerror;
    decltype(&pa_usec_to_bytes) usecToBytes;
};

// libpulse's functions, loaded on the first call (from any thread); null with error set when
// the library cannot be loaded.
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
