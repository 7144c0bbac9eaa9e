// The hostile-input scenarios behind the fuzz targets. Each runs one input to the end,
// checks every oracle it knows and returns "" or a description of the first fault; the fuzz
// targets abort on a fault, the regression test replays saved inputs through the same code.
#pragma once

#include "tests/support/dbm_writer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PluginInfo;
struct HostApi;
struct StreamState;
struct StreamRequest;
struct SampleRequest;

namespace dbmfuzz {

// The seven exports of the plugin, linked in or looked up in the plugin file.
struct PluginExports {
    int32_t (*InitPlugin)(PluginInfo *info, const HostApi *hostApi) = nullptr;
    void (*ClosePlugin)() = nullptr;
    const char *(*GetFormatName)() = nullptr;
    StreamState *(*OpenStream)(const char *name, StreamRequest *request) = nullptr;
    void (*CloseStream)(StreamState *stream) = nullptr;
    void (*SeekStream)(StreamState *stream, uint32_t position) = nullptr;
    int32_t (*StreamSamples)(StreamState *stream, SampleRequest *request) = nullptr;
};

// (a) The loader on the bytes as a file: the result is a valid module or a code, the file is
// closed once, and a host that delivers short reads gets the same module.
std::string RunLoaderScenario(const uint8_t *data, size_t size);

// (b) The whole plugin on the bytes as a file: InitPlugin, OpenStream, StreamSamples calls of
// varied sizes, a SeekStream, more samples, CloseStream. Sizes and host details come from a
// hash of the bytes, so any file is a valid input.
std::string RunPluginScenario(const PluginExports &plugin, const uint8_t *data, size_t size);

// (c) The player on a valid module whose pattern cells, envelopes, loops, echo settings, mix
// frequency and render plan come from the bytes (layout in player_input.h).
std::string RunPlayerScenario(const uint8_t *data, size_t size);

// (d) The C library through its API: loads from memory and callbacks, then a script of calls
// on a player (layout in library_input.h), each answer checked against the API's contracts.
std::string RunLibraryScenario(const uint8_t *data, size_t size);

// Frames of audio the plugin scenario renders at most, before and after the rewind, and the
// channel-frames it renders at most: wide modules get fewer frames, so that one input costs
// well under a second even when every one of 254 tracks plays at the highest pitch step.
constexpr uint32_t kPluginScenarioFrames = 66150;
constexpr uint32_t kPluginScenarioChannelFrames = 16 * 44100;

// Frames the plugin scenario renders for a module of trackCount tracks.
constexpr uint32_t PluginScenarioFrames(uint32_t trackCount) {
    const uint32_t byTracks = kPluginScenarioChannelFrames / (trackCount > 0 ? trackCount : 1);
    return byTracks < kPluginScenarioFrames ? byTracks : kPluginScenarioFrames;
}

} // namespace dbmfuzz
