// Shared fixtures of the player tests: writer-built modules loaded through the in-memory
// host, a player around them, and ways to drive it tick by tick or through RenderFrames.
#pragma once

#include "host/standin/host_standin.h"
#include "nodes/echo.h"
#include "nodes/resampler.h"
#include "nodes/sample_source.h"
#include "nodes/stereo_delay.h"
#include "player/pitch_tables.h"
#include "player/player_internal.h"
#include "plugin/module_file_load.h"
#include "tests/support/dbm_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace playertest {

using dbmtest::CellSpec;
using dbmtest::EnvelopeSpec;
using dbmtest::InstrumentSpec;
using dbmtest::ModuleSpec;
using dbmtest::NoteAt;
using dbmtest::PatternSpec;
using dbmtest::SampleSpec;
using dbmtest::SongSpec;

struct ModuleRelease {
    void operator()(Module *module) const { FreeModule(module); }
};
using ModulePtr = std::unique_ptr<Module, ModuleRelease>;

struct PlayerRelease {
    void operator()(Player *player) const { DestroyPlayer(player); }
};
using PlayerPtr = std::unique_ptr<Player, PlayerRelease>;

// Loads the module the description describes through the loader; null (and a test failure) when the
// loader refuses it.
inline ModulePtr Load(const ModuleSpec &desc) {
    standin::HostStandIn host;
    host.SetRealFilesAllowed(false);
    host.AddFile("fixture.dbm", dbmtest::BuildModule(desc));
    standin::ScopedHost scope(host);
    int32_t error = 0;
    Module *module = LoadModule("fixture.dbm", &error, nullptr);
    EXPECT_NE(module, nullptr) << "LoadError " << error;
    return ModulePtr(module);
}

// Value of every frame of the DC sample: after the gains of a full-volume, centred channel of
// a 2-track module at 0 dB (gain 32768) it converts to DcLevel / 2.
constexpr int32_t DcLevel = 8192;

// A sample of `frames` frames of one value, looped over all of them when loop is set.
inline SampleSpec DcSample(int32_t value = DcLevel, size_t frames = 256) {
    SampleSpec sample;
    sample.flags = 2;
    sample.frames.assign(frames, value);
    return sample;
}

// A sample counting 0, 1, 2, ... (times scale): shows positions and directions.
inline SampleSpec RampSample(size_t frames, int32_t scale = 1) {
    SampleSpec sample;
    sample.flags = 2;
    for (size_t i = 0; i < frames; ++i)
        sample.frames.push_back(int32_t(i) * scale);
    return sample;
}

// Instrument on sample number (1-based) at c3 Hz; loops over the whole sample when
// loopFrames is not 0.
inline InstrumentSpec LoopedInstrument(uint16_t sampleNumber, uint32_t loopFrames,
                                       uint32_t c3 = 44100, uint16_t volume = 64,
                                       int16_t panning = 0) {
    InstrumentSpec instrument;
    instrument.name = "instrument";
    instrument.sampleNumber = sampleNumber;
    instrument.volume = volume;
    instrument.c3Frequency = c3;
    instrument.panning = panning;
    instrument.loopStart = 0;
    instrument.loopLength = loopFrames;
    instrument.flags = loopFrames != 0 ? 1 : 0;
    return instrument;
}

// A module of `tracks` tracks and one song over the given patterns (orders 0, 1, ... when
// none are given); instrument 1 plays a looped DC sample at 44100 Hz, so that natural pitch
// 384 (octave 4, note 0) reproduces it frame for frame at 44100 Hz.
inline ModuleSpec BasicModule(std::vector<PatternSpec> patterns, uint16_t tracks = 2,
                              std::vector<uint16_t> orders = {}) {
    ModuleSpec desc;
    desc.version = 3;
    desc.trackCount = tracks;
    if (orders.empty()) {
        for (size_t i = 0; i < patterns.size(); ++i)
            orders.push_back(uint16_t(i));
    }
    desc.songs = {SongSpec{"song", orders, {}}};
    desc.samples = {DcSample()};
    desc.instruments = {LoopedInstrument(1, 256)};
    desc.patterns = std::move(patterns);
    return desc;
}

inline PatternSpec Pattern(uint16_t rows, std::vector<CellSpec> cells = {}) {
    PatternSpec pattern;
    pattern.rowCount = rows;
    pattern.cells = std::move(cells);
    return pattern;
}

// Position reports collected by the callback.
inline void CollectReport(uintptr_t userData, const PositionReport *report) {
    // The user data is the address of the vector, handed back unchanged.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    reinterpret_cast<std::vector<PositionReport> *>(userData)->push_back(*report);
}

// A module and a player for it, with every report collected.
struct Harness {
    explicit Harness(const ModuleSpec &desc, uint32_t frequency = 44100,
                     uint32_t bufferFrames = 44100)
        : module(Load(desc)) {
        if (module == nullptr) return;
        player.reset(CreatePlayer(module.get(), frequency, bufferFrames));
        EXPECT_NE(player, nullptr);
        if (player != nullptr) {
            SetPositionCallback(player.get(), CollectReport, reinterpret_cast<uintptr_t>(&reports));
        }
    }
    bool ok() const { return player != nullptr; }

    Player *operator->() const { return player.get(); }
    Channel &channel(int i) const { return player->channels[i]; }

    // Runs ticks without rendering.
    void Ticks(int count) {
        for (int i = 0; i < count; ++i)
            RunTick(player.get(), 0);
    }
    // Runs the ticks up to the start of the next row (at least one tick).
    void FinishRow() {
        do {
            RunTick(player.get(), 0);
        } while (player->tick != 0);
    }
    // Renders frames and returns them interleaved; rendered receives RenderFrames' result.
    std::vector<int16_t> Render(uint32_t frames, uint32_t *rendered = nullptr) {
        std::vector<int16_t> out(size_t(frames) * 2, 0x5A5A);
        const uint32_t done = RenderFrames(player.get(), frames, out.data());
        if (rendered != nullptr) *rendered = done;
        return out;
    }

    ModulePtr module;
    PlayerPtr player;
    std::vector<PositionReport> reports;
};

// The nodes of a channel's voice chain, null when it has none.
inline SampleSource *SourceOf(const Channel &channel) {
    AudioNode *node = channel.voiceChain.head;
    return node->succ == nullptr ? nullptr : reinterpret_cast<SampleSource *>(node);
}
inline Resampler *ResamplerOf(const Channel &channel) {
    AudioNode *node = channel.voiceChain.head;
    if (node->succ == nullptr || node->succ->succ == nullptr) return nullptr;
    return reinterpret_cast<Resampler *>(node->succ);
}
inline StereoDelay *DelayOf(const Channel &channel) {
    AudioNode *node = channel.voiceChain.tailPred;
    return node->pred == nullptr ? nullptr : reinterpret_cast<StereoDelay *>(node);
}

// Number of nodes in a list.
inline int NodeCount(const NodeList &list) {
    int count = 0;
    for (AudioNode *node = list.head; node->succ != nullptr; node = node->succ)
        ++count;
    return count;
}

// The echo kind of the channel (0 none).
inline int32_t EchoKindOf(Channel &channel) {
    return NodeListGet(&channel.effectChain, EchoKind);
}

} // namespace playertest
