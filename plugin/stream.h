// The audio stream behind the host's handle: the per-stream state and the two records the host
// passes to OpenStream and StreamSamples, in the host's layouts, and the four stream exports.
#pragma once

#include "module/module.h"
#include "player/player.h"
#include "plugin/plugin_info.h"

// The fixed shape of every stream: 44100 Hz, 16-bit signed, two interleaved channels, rendered
// in slices of one second and ended after four hours.
enum : uint32_t {
    StreamFrequency = 44100,      // Hz
    StreamChannels = 2,           // interleaved, left first
    StreamBits = 16,              // signed samples
    StreamSliceFrames = 44100,    // the player's render buffer and the largest render call
    StreamFrameLimit = 635040000, // four hours at 44100 Hz
    StreamFlagsSet = 0x2,         // the request flag bit the plugin sets
    StreamFileNameSize = 1024,    // bytes of fileName, terminating NUL included
    StreamAdapterNameSize = 256,  // bytes of adapterName, terminating NUL included
};
enum : int16_t { StreamAmplification = 16 }; // dB of master gain, divided among the tracks

// The plugin's record behind a stream handle; allocated zero-filled by OpenStream.
struct StreamState {
    Module *module;                          // owned; null after a failed rewind
    Player *player;                          // owned, borrows module; null after a failed rewind
    uint32_t frameLimit;                     // frames after which the stream ends
    uint32_t framesStreamed;                 // frames delivered since open or rewind, <= frameLimit
    char fileName[StreamFileNameSize];       // NUL-terminated copy, opened again on rewind
    char adapterName[StreamAdapterNameSize]; // NUL-terminated copy; empty when there is none
};
static_assert(offsetof(StreamState, module) == 0);
static_assert(offsetof(StreamState, player) == 8);
static_assert(offsetof(StreamState, frameLimit) == 16);
static_assert(offsetof(StreamState, framesStreamed) == 20);
static_assert(offsetof(StreamState, fileName) == 24);
static_assert(offsetof(StreamState, adapterName) == 24 + StreamFileNameSize);

// Host layout (64-bit offsets). Bytes 20 to 31 belong to the host and are never written; the
// four out fields are written only by a successful OpenStream.
struct StreamRequest {
    uint32_t length;         // out: stream length in frames
    int32_t channels;        // out: 2
    int32_t bits;            // out: 16
    int32_t frequency;       // out: Hz
    uint32_t flags;          // in and out: bit 1 is set, the other bits are the host's
    uint8_t hostPrivate[12]; // not ours
    const char *adapter;     // in: adapter name or null; read only on host API 6 or later
};
static_assert(offsetof(StreamRequest, length) == 0);
static_assert(offsetof(StreamRequest, channels) == 4);
static_assert(offsetof(StreamRequest, bits) == 8);
static_assert(offsetof(StreamRequest, frequency) == 12);
static_assert(offsetof(StreamRequest, flags) == 16);
static_assert(offsetof(StreamRequest, hostPrivate) == 20);
static_assert(offsetof(StreamRequest, adapter) == 32);
static_assert(sizeof(StreamRequest) == 40);

// Host layout (64-bit offsets).
struct SampleRequest {
    int16_t *buffer;     // in: room for frames interleaved stereo frames, 4 bytes each
    uint32_t frames;     // in: frames wanted
    uint32_t framesDone; // out: frames delivered by this call, <= frames
    int32_t endOfStream; // out: 1 when the stream reached its end in this call, else 0
};
static_assert(offsetof(SampleRequest, buffer) == 0);
static_assert(offsetof(SampleRequest, frames) == 8);
static_assert(offsetof(SampleRequest, framesDone) == 12);
static_assert(offsetof(SampleRequest, endOfStream) == 16);

// Recognises the file name (probing for "DBM0" through the host), loads the module, creates
// its player and describes the audio in request. Returns the new stream, or null, with request
// untouched and nothing held, before InitPlugin gave a host API, for a null name or request, a
// name of 1024 or an adapter name of 256 characters or more, a file that can't be opened or
// doesn't start with "DBM0", a module that doesn't load, or a player that can't be made.
DBM_EXPORT StreamState *OpenStream(const char *name, StreamRequest *request);

// Releases a stream and everything it owns; null is ignored.
DBM_EXPORT void CloseStream(StreamState *stream);

// Rewinds to the start when position is 0 and anything was streamed: the file is loaded anew
// and a fresh player made. A failed reload leaves a silent stream. Other positions, and a null
// stream, are ignored.
DBM_EXPORT void SeekStream(StreamState *stream, uint32_t position);

// Fills request's buffer with up to request->frames frames and reports how many in framesDone,
// with endOfStream 1 once the frame limit is reached. A null stream or buffer delivers nothing;
// a null request is ignored. Always returns 0.
DBM_EXPORT int32_t StreamSamples(StreamState *stream, SampleRequest *request);
