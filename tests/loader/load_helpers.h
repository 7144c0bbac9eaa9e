// Shared by the loader tests: loading writer-built bytes through the in-memory host, and the
// invariants every loaded module must satisfy.
#pragma once

#include "host/standin/host_standin.h"
#include "plugin/module_file_load.h"
#include "tests/support/allocation_faults.h"
#include "tests/support/dbm_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace loadertest {

using dbmtest::Bytes;

// Lets unique_ptr release a module through FreeModule, the counterpart of LoadModule, instead of
// delete. The deleter is not called for a null pointer, so a failed load needs no special
// handling.
struct ModuleDeleter {
    void operator()(Module *module) const { FreeModule(module); }
};
using ModulePtr = std::unique_ptr<Module, ModuleDeleter>;

// What one load did.
struct LoadOutcome {
    // Owned by the outcome and null when the load failed. It outlives the host it was loaded
    // through, which is gone once the helper returns.
    ModulePtr module;
    int32_t code = -1; // -1: errorOut was not written
    // A copy, because the host that did the counting is destroyed before the caller looks.
    standin::HostCounts counts;
    int openHandles = 0; // handles still open after the load
};

// A name that exists only inside the in-memory host; the bytes under test are registered under it.
constexpr char kFileName[] = "module.dbm";

// Loads bytes as file "module.dbm" of a fresh in-memory host; `setup` may arm faults first.
inline LoadOutcome LoadBytes(const Bytes &bytes,
                             const std::function<void(standin::HostStandIn &)> &setup = {}) {
    standin::HostStandIn host;
    // With real files off, a lookup that misses the in-memory file fails instead of picking up
    // something from the disk.
    host.SetRealFilesAllowed(false);
    host.AddFile(kFileName, bytes);
    // Runs before the host is installed, so a setup must work on the reference it is given and not
    // through gPluginHost. The default empty function tests false and is skipped.
    if (setup) setup(host);
    // Declared after the host so that it is destroyed first: the previous host is back in place
    // before this one goes away.
    standin::ScopedHost scope(host);
    LoadOutcome outcome;
    outcome.module.reset(LoadModule(kFileName, &outcome.code, nullptr));
    // Taken right after the load, while the host still exists. Closing handles is the loader's
    // job, so openHandles shows any that it left open.
    outcome.counts = host.counts();
    outcome.openHandles = host.openHandles();
    return outcome;
}

// What one load with a report gave.
struct ReportedLoad {
    ModulePtr module;
    int32_t code = -1; // -1: errorOut was not written
    LoadReport report;
};

// Loads bytes as file "module.dbm" of a fresh in-memory host, with LoadModuleWithReport.
inline ReportedLoad LoadReported(const Bytes &bytes) {
    standin::HostStandIn host;
    host.SetRealFilesAllowed(false);
    host.AddFile(kFileName, bytes);
    standin::ScopedHost scope(host);
    ReportedLoad load;
    load.module.reset(LoadModuleWithReport(kFileName, &load.code, nullptr, &load.report));
    return load;
}

inline LoadOutcome LoadSpec(const dbmtest::ModuleSpec &desc) {
    return LoadBytes(dbmtest::BuildModule(desc));
}

// The code of a load that must fail (0 when it unexpectedly succeeded).
inline int32_t FailureCode(const Bytes &bytes) {
    LoadOutcome outcome = LoadBytes(bytes);
    // The module decides, not the code: 0 means that a module came back. A failed load that never
    // wrote errorOut gives -1, so it can't be taken for a success.
    return outcome.module ? 0 : outcome.code;
}
inline int32_t FailureCode(const dbmtest::ModuleSpec &desc) {
    return FailureCode(dbmtest::BuildModule(desc));
}

// Checks every invariant the player relies on.
inline void ExpectModuleInvariants(const Module *module) {
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(module->version == 2 || module->version == 3);
    ASSERT_GE(module->instrumentCount, 1);
    ASSERT_LE(module->instrumentCount, 255);
    ASSERT_GE(module->sampleCount, 1);
    ASSERT_LE(module->sampleCount, 255);
    ASSERT_GE(module->songCount, 1);
    ASSERT_LE(module->songCount, 255);
    ASSERT_GE(module->patternCount, 1);
    // Tracks come in pairs, so an odd count such as 5 is as wrong as 0 or 256.
    ASSERT_TRUE(module->trackCount >= 2 && module->trackCount <= 254 &&
                module->trackCount % 2 == 0);
    ASSERT_LE(module->volumeEnvelopeCount, 255);
    ASSERT_LE(module->panningEnvelopeCount, 255);
    // Comparing the two conditions checks both directions: no array without envelopes and no
    // envelopes without an array.
    ASSERT_EQ(module->volumeEnvelopes == nullptr, module->volumeEnvelopeCount == 0);
    ASSERT_EQ(module->panningEnvelopes == nullptr, module->panningEnvelopeCount == 0);
    ASSERT_NE(module->trackDspFlags, nullptr);
    for (int t = 0; t < module->trackCount; ++t)
        ASSERT_LE(module->trackDspFlags[t], 1u);
    // The module name is the optional one. Instrument and song names below must be non-null, so an
    // unnamed one has to hold an empty string.
    if (module->name != nullptr) {
        ASSERT_LE(strlen(module->name), 44u);
    }
    for (int i = 0; i < module->sampleCount; ++i) {
        const Sample *sample = module->samples[i];
        ASSERT_NE(sample, nullptr);
        ASSERT_GE(sample->frameCount, 0);
        // An empty sample has null data, and a sample with frames can't have it.
        ASSERT_EQ(sample->data == nullptr, sample->frameCount == 0);
    }
    for (int i = 0; i < module->instrumentCount; ++i) {
        const Instrument *instrument = module->instruments[i];
        ASSERT_NE(instrument, nullptr);
        ASSERT_NE(instrument->name, nullptr);
        ASSERT_LE(strlen(instrument->name), 30u);
        ASSERT_EQ(instrument->kind, 1);
        // A zero-based index that must be valid even for an instrument whose sample is empty,
        // since the sample is looked up on the next line.
        ASSERT_LT(instrument->sampleNumber, module->sampleCount);
        const Sample *sample = module->samples[instrument->sampleNumber];
        // The low two bits select a loop. With neither set, start and length must both be zero, so
        // no stale loop values remain.
        if ((instrument->flags & 3) == 0) {
            ASSERT_EQ(instrument->loopStart, 0u);
            ASSERT_EQ(instrument->loopLength, 0u);
        } else {
            ASSERT_GE(instrument->loopLength, 1u);
            // The start must be below the frame count, so an instrument on an empty sample can
            // never have a loop.
            ASSERT_LT(int64_t(instrument->loopStart), sample->frameCount);
            // The end is exclusive: start 2 with length 6 needs at least 8 frames. Widening to 64
            // bits first matters, since 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass.
            ASSERT_LE(int64_t(instrument->loopStart) + instrument->loopLength, sample->frameCount);
        }
        ASSERT_GE(instrument->c3Frequency, 2000u);
        ASSERT_LE(instrument->c3Frequency, 192000u);
        // 0xFFFF means no envelope. Otherwise the index must be in range and the envelope must
        // name this instrument in return, counting from 1: the instrument at index 0 needs an
        // envelope with owner 1.
        if (instrument->volumeEnvelope != 0xFFFF) {
            ASSERT_LT(instrument->volumeEnvelope, module->volumeEnvelopeCount);
            ASSERT_EQ(module->volumeEnvelopes[instrument->volumeEnvelope].instrument, i + 1);
        }
        if (instrument->panningEnvelope != 0xFFFF) {
            ASSERT_LT(instrument->panningEnvelope, module->panningEnvelopeCount);
            ASSERT_EQ(module->panningEnvelopes[instrument->panningEnvelope].instrument, i + 1);
        }
    }
    for (int i = 0; i < module->songCount; ++i) {
        const Song *song = module->songs[i];
        ASSERT_NE(song, nullptr);
        ASSERT_NE(song->name, nullptr);
        ASSERT_LE(strlen(song->name), 44u);
        ASSERT_GE(song->orderCount, 1);
        ASSERT_NE(song->orders, nullptr);
        // Orders are indices into the patterns, so a song with orders 1, 0, 1 needs at least two
        // patterns.
        for (int o = 0; o < song->orderCount; ++o)
            ASSERT_LT(song->orders[o], module->patternCount);
    }
    for (int i = 0; i < module->patternCount; ++i) {
        const Pattern *pattern = module->patterns[i];
        ASSERT_NE(pattern, nullptr);
        ASSERT_GE(pattern->rowCount, 1);
        ASSERT_NE(pattern->cells, nullptr);
        // Cells form one block of rows times tracks: 16 rows of 4 tracks make 64 cells. The size_t
        // cast makes the product use the wider type.
        const size_t cells = size_t(pattern->rowCount) * module->trackCount;
        for (size_t c = 0; c < cells; ++c)
            ASSERT_EQ(pattern->cells[c].spare, 0);
    }
    // Both kinds share the same structure and differ only in the range of their values, so one
    // loop serves both, with kind 0 for volume and 1 for panning.
    const Envelope *lists[2] = {module->volumeEnvelopes, module->panningEnvelopes};
    const int counts[2] = {module->volumeEnvelopeCount, module->panningEnvelopeCount};
    for (int kind = 0; kind < 2; ++kind) {
        for (int e = 0; e < counts[kind]; ++e) {
            const Envelope &envelope = lists[kind][e];
            ASSERT_TRUE(
                envelope.instrument == 0xFFFF ||
                (envelope.instrument >= 1 && envelope.instrument <= module->instrumentCount));
            ASSERT_LE(envelope.lastPoint, 31);
            // A loop has both ends or neither.
            ASSERT_EQ(envelope.loopStart == 0xFFFF, envelope.loopEnd == 0xFFFF);
            if (envelope.loopStart != 0xFFFF) {
                ASSERT_LE(envelope.loopStart, envelope.loopEnd);
                ASSERT_LE(envelope.loopEnd, envelope.lastPoint);
            }
            if (envelope.sustainA != 0xFFFF) {
                ASSERT_LE(envelope.sustainA, envelope.lastPoint);
            }
            if (envelope.sustainB != 0xFFFF) {
                ASSERT_LE(envelope.sustainB, envelope.lastPoint);
            }
            // The order matters only when both sustain points exist; either may be set alone.
            if (envelope.sustainA != 0xFFFF && envelope.sustainB != 0xFFFF) {
                ASSERT_LE(envelope.sustainA, envelope.sustainB);
            }
            for (int p = 0; p < 32; ++p) {
                const EnvelopePoint &point = envelope.points[p];
                // Unused points must be zero. This also lets ExpectSameModule compare whole
                // envelopes byte by byte.
                if (p > envelope.lastPoint) {
                    ASSERT_EQ(point.position, 0);
                    ASSERT_EQ(point.value, 0);
                    continue;
                }
                ASSERT_LE(point.position, 2048);
                if (kind == 0) {
                    ASSERT_TRUE(point.value >= 0 && point.value <= 64);
                } else {
                    ASSERT_TRUE(point.value >= -128 && point.value <= 128);
                }
            }
        }
    }
}

// A module that uses every chunk kind: NAME, INFO, two songs, two instruments (the second
// with a ping-pong loop), 8-, 16- and 32-bit samples (one empty), two patterns, volume and
// panning envelopes, DSPE and a chunk of an unknown id between the others.
inline dbmtest::ModuleSpec RichModule() {
    dbmtest::ModuleSpec desc = dbmtest::MakeSimpleModule();
    desc.name = "rich module";
    desc.revisionBcd = 0x21;
    // Its orders use pattern 1, which is the one added further down.
    desc.songs.push_back({"second song", {1, 0, 1}, std::nullopt});
    dbmtest::InstrumentSpec pad;
    pad.name = "pad";
    pad.sampleNumber = 2;
    pad.volume = 48;
    pad.c3Frequency = 22050;
    pad.loopStart = 2;
    pad.loopLength = 6;
    pad.panning = -20;
    pad.flags = 2;
    desc.instruments.push_back(pad);
    dbmtest::InstrumentSpec silent;
    silent.name = "silent";
    silent.sampleNumber = 3;
    silent.loopStart = 5;
    silent.loopLength = 5;
    silent.flags = 1;
    desc.instruments.push_back(silent);
    // The first number is the sample width in bytes: 1 here, with values reaching both ends of the
    // 8-bit range, and 4 below, with values that need all 32 bits.
    desc.samples.push_back({1, {-128, -64, 0, 63, 127, 1, 2, 3, 4, 5}, std::nullopt});
    desc.samples.push_back({4, {}, std::nullopt});
    desc.samples.push_back({4, {0x12345678, -1, 0x7FFFFFFF}, std::nullopt});
    dbmtest::PatternSpec second;
    second.rowCount = 16;
    second.cells.push_back({0, 1, 5, 4, 2, 0x0C, 0x30, 0x0F, 0x06, -1});
    second.cells.push_back({3, 3, 0, 0, 0, 0x0A, 0x01, 0, 0, -1});
    second.cells.push_back({15, 2, 15, 15, 0, 0, 0, 0, 0, -1});
    desc.patterns.push_back(second);

    dbmtest::EnvelopeSpec volume;
    volume.instrument = 1;
    // Enabled, with sustain point A and a loop. Bit 8 is left out, so sustain B loads as 0xFFFF.
    volume.flags = 1 | 2 | 4;
    volume.lastPoint = 3;
    volume.sustainA = 1;
    volume.loopStart = 1;
    volume.loopEnd = 2;
    volume.points[0] = {0, 0};
    volume.points[1] = {10, 64};
    volume.points[2] = {20, 32};
    volume.points[3] = {40, 0};
    // Neither enabled nor owned, but it still takes index 1 in the volume list, so the loader has
    // to keep records that no instrument uses.
    dbmtest::EnvelopeSpec unowned;
    unowned.instrument = 0;
    unowned.flags = 0;
    unowned.lastPoint = 2;
    desc.volumeEnvelopes = dbmtest::EnvelopeChunkSpec{{volume, unowned}, std::nullopt};
    dbmtest::EnvelopeSpec panning;
    panning.instrument = 2;
    // Enabled with sustain point B alone, the counterpart of the volume envelope with only A.
    panning.flags = 1 | 8;
    panning.lastPoint = 1;
    panning.sustainB = 1;
    // The two points are the ends of the version 3 range. A version 2 module would refuse both, as
    // it accepts stored values from 0 to 64.
    panning.points[0] = {0, -128};
    panning.points[1] = {100, 128};
    desc.panningEnvelopes = dbmtest::EnvelopeChunkSpec{{panning}, std::nullopt};
    desc.dspe = dbmtest::DspeSpec{{0, 1, 1, 0}, std::nullopt, 0x0120, 0x0040, 0x0080, 0x00FF};
    desc.extraChunks.push_back({"XTRA", Bytes(600, 0xAB), std::nullopt});
    using dbmtest::ChunkKind;
    // Sets the order of the chunks explicitly. The unknown chunk stands between the songs and the
    // instruments, so the loader must step over exactly its 600 bytes to find what follows. Both
    // envelope chunks come after INST, whose instruments they name.
    desc.order = {{ChunkKind::Name}, {ChunkKind::Info}, {ChunkKind::Song}, {ChunkKind::Extra},
                  {ChunkKind::Inst}, {ChunkKind::Patt}, {ChunkKind::Venv}, {ChunkKind::Smpl},
                  {ChunkKind::Penv}, {ChunkKind::Dspe}};
    return desc;
}

// Expects two modules to hold the same content, field by field.
inline void ExpectSameModule(const Module *a, const Module *b) {
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->name == nullptr, b->name == nullptr);
    if (a->name != nullptr) {
        EXPECT_STREQ(a->name, b->name);
    }
    EXPECT_EQ(a->version, b->version);
    EXPECT_EQ(a->revision, b->revision);
    ASSERT_EQ(a->instrumentCount, b->instrumentCount);
    ASSERT_EQ(a->sampleCount, b->sampleCount);
    ASSERT_EQ(a->songCount, b->songCount);
    ASSERT_EQ(a->patternCount, b->patternCount);
    ASSERT_EQ(a->trackCount, b->trackCount);
    ASSERT_EQ(a->volumeEnvelopeCount, b->volumeEnvelopeCount);
    ASSERT_EQ(a->panningEnvelopeCount, b->panningEnvelopeCount);
    for (int i = 0; i < a->instrumentCount; ++i) {
        const Instrument &x = *a->instruments[i];
        const Instrument &y = *b->instruments[i];
        EXPECT_STREQ(x.name, y.name);
        EXPECT_EQ(x.volume, y.volume);
        EXPECT_EQ(x.panning, y.panning);
        EXPECT_EQ(x.kind, y.kind);
        EXPECT_EQ(x.volumeEnvelope, y.volumeEnvelope);
        EXPECT_EQ(x.panningEnvelope, y.panningEnvelope);
        EXPECT_EQ(x.c3Frequency, y.c3Frequency);
        EXPECT_EQ(x.sampleNumber, y.sampleNumber);
        EXPECT_EQ(x.loopStart, y.loopStart);
        EXPECT_EQ(x.loopLength, y.loopLength);
        EXPECT_EQ(x.flags, y.flags);
    }
    for (int i = 0; i < a->sampleCount; ++i) {
        ASSERT_EQ(a->samples[i]->frameCount, b->samples[i]->frameCount);
        for (int f = 0; f < a->samples[i]->frameCount; ++f) {
            // Stops at the first differing frame; a shifted or wrongly scaled sample would
            // otherwise report nearly every one.
            ASSERT_EQ(a->samples[i]->data[f], b->samples[i]->data[f]) << "sample " << i;
        }
    }
    for (int i = 0; i < a->songCount; ++i) {
        EXPECT_STREQ(a->songs[i]->name, b->songs[i]->name);
        ASSERT_EQ(a->songs[i]->orderCount, b->songs[i]->orderCount);
        for (int o = 0; o < a->songs[i]->orderCount; ++o) {
            EXPECT_EQ(a->songs[i]->orders[o], b->songs[i]->orders[o]);
        }
    }
    for (int i = 0; i < a->patternCount; ++i) {
        ASSERT_EQ(a->patterns[i]->rowCount, b->patterns[i]->rowCount);
        const size_t cells = size_t(a->patterns[i]->rowCount) * a->trackCount;
        // Compares raw bytes, the spare field included, which the invariants require to be zero.
        // The size comes from a, and equal row and track counts have been asserted before.
        EXPECT_EQ(memcmp(a->patterns[i]->cells, b->patterns[i]->cells, cells * sizeof(NoteCell)), 0)
            << "pattern " << i;
    }
    // Without envelopes both arrays are null, and memcmp must not be given null pointers even for
    // zero bytes.
    if (a->volumeEnvelopeCount > 0) {
        // Covers owners, indices and all 32 points, also those behind the last point, which are
        // zero in a valid module.
        EXPECT_EQ(memcmp(a->volumeEnvelopes, b->volumeEnvelopes,
                         a->volumeEnvelopeCount * sizeof(Envelope)),
                  0);
    }
    if (a->panningEnvelopeCount > 0) {
        EXPECT_EQ(memcmp(a->panningEnvelopes, b->panningEnvelopes,
                         a->panningEnvelopeCount * sizeof(Envelope)),
                  0);
    }
    // One flag per track; the track counts were asserted equal above, so the index fits both
    // arrays.
    for (int t = 0; t < a->trackCount; ++t) {
        EXPECT_EQ(a->trackDspFlags[t], b->trackDspFlags[t]);
    }
    EXPECT_EQ(a->echoDelay, b->echoDelay);
    EXPECT_EQ(a->echoFeedback, b->echoFeedback);
    EXPECT_EQ(a->echoMix, b->echoMix);
    EXPECT_EQ(a->echoCross, b->echoCross);
}

} // namespace loadertest
