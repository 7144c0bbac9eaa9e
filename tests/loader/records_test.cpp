// The SONG, INST, SMPL and DSPE chunks and the end checks that tie them together.
#include "tests/loader/load_helpers.h"

namespace loadertest {
namespace {

using namespace dbmtest;

TEST(SongChunk, ReadsNamesAndOrdersOfEverySong) {
    ModuleSpec desc = MakeSimpleModule();
    desc.patterns.push_back(desc.patterns[0]);
    desc.songs = {{std::string(44, 'x'), {1, 0, 1}, std::nullopt},
                  {"second", {0}, std::nullopt},
                  {std::string("nul\0inside", 10), {1}, std::nullopt}};
    LoadOutcome outcome = LoadSpec(desc);
    ASSERT_TRUE(outcome.module) << outcome.code;
    const Module &module = *outcome.module;
    ASSERT_EQ(module.songCount, 3);
    EXPECT_EQ(std::string(module.songs[0]->name), std::string(44, 'x'));
    EXPECT_STREQ(module.songs[1]->name, "second");
    EXPECT_STREQ(module.songs[2]->name, "nul");
    ASSERT_EQ(module.songs[0]->orderCount, 3);
    EXPECT_EQ(module.songs[0]->orders[0], 1);
    EXPECT_EQ(module.songs[0]->orders[1], 0);
    EXPECT_EQ(module.songs[0]->orders[2], 1);
    ExpectModuleInvariants(&module);
}

TEST(SongChunk, Refusals) {
    struct Case {
        const char *what;
        std::function<void(ModuleSpec &)> change;
        int32_t code;
    };
    const Case cases[] = {
        {"order count 0", [](ModuleSpec &s) { s.songs[0].orders.clear(); }, LoadReadFailed},
        {"order naming patternCount",
         [](ModuleSpec &s) {
             s.songs[0].orders = {0, 1};
         },
         LoadBadData},
        {"order list longer than the chunk",
         [](ModuleSpec &s) { s.songs[0].declaredOrderCount = 2; }, LoadBadData},
        {"chunk without the second song", [](ModuleSpec &s) { s.declaredSongCount = 2; },
         LoadBadData},
        {"no SONG chunk",
         [](ModuleSpec &s) {
             s.order = {{ChunkKind::Info}, {ChunkKind::Inst}, {ChunkKind::Patt}, {ChunkKind::Smpl}};
         },
         LoadBadData},
    };
    for (const Case &c : cases) {
        ModuleSpec desc = MakeSimpleModule();
        c.change(desc);
        FailAllocationAt(0);
        EXPECT_EQ(FailureCode(desc), c.code) << c.what;
        EXPECT_EQ(ZeroSizedAllocations(), 0) << c.what;
        EXPECT_EQ(LiveAllocations(), 0) << c.what;
    }
}

TEST(InstChunk, TakesEveryField) {
    ModuleSpec desc = MakeSimpleModule();
    InstrumentSpec &lead = desc.instruments[0];
    lead.name = std::string(30, 'n');
    lead.volume = 99; // volume and panning are taken without a range test
    lead.panning = -300;
    lead.c3Frequency = 44100;
    lead.flags = 0xFF02; // ping-pong; the other bits are kept
    LoadOutcome outcome = LoadSpec(desc);
    ASSERT_TRUE(outcome.module) << outcome.code;
    const Instrument &instrument = *outcome.module->instruments[0];
    EXPECT_EQ(std::string(instrument.name), std::string(30, 'n'));
    EXPECT_EQ(instrument.volume, 99);
    EXPECT_EQ(instrument.panning, -300);
    EXPECT_EQ(instrument.kind, 1);
    EXPECT_EQ(instrument.c3Frequency, 44100u);
    EXPECT_EQ(instrument.sampleNumber, 0);
    EXPECT_EQ(instrument.loopStart, 16u);
    EXPECT_EQ(instrument.loopLength, 32u);
    EXPECT_EQ(instrument.flags, 0xFF02);
    EXPECT_EQ(instrument.volumeEnvelope, 0xFFFF);
    EXPECT_EQ(instrument.panningEnvelope, 0xFFFF);
}

TEST(InstChunk, LoopAndSampleRules) {
    struct Case {
        const char *what;
        uint16_t sampleNumber;
        uint32_t frames; // of the instrument's sample
        uint32_t loopStart, loopLength;
        uint16_t flags;
        uint32_t c3Frequency;
        int32_t code;                   // 0: loads
        uint32_t wantStart, wantLength; // when it loads
        uint16_t wantFlags, wantSample;
    };
    const Case cases[] = {
        {"loop fits exactly", 1, 150, 100, 50, 1, 8363, 0, 100, 50, 1, 0},
        {"loop one frame too long", 1, 149, 100, 50, 1, 8363, LoadBadData, 0, 0, 0, 0},
        {"loop start with bit 31", 1, 150, 4294967040u, 10, 1, 8363, LoadBadData, 0, 0, 0, 0},
        {"sum wraps in 32 bits", 1, 150, 100, 0xFFFFFFF0u, 1, 8363, LoadBadData, 0, 0, 0, 0},
        {"loop start at the end", 1, 150, 150, 1, 1, 8363, LoadBadData, 0, 0, 0, 0},
        {"loop type with length 0", 1, 150, 7, 0, 1, 8363, 0, 0, 0, 0, 0},
        {"no loop type clears the range", 1, 150, 7, 9, 4, 8363, 0, 0, 0, 4, 0},
        {"loop type 3 is kept", 1, 150, 0, 150, 3, 8363, 0, 0, 150, 3, 0},
        {"sample of no frames loses the loop", 1, 0, 5, 5, 2, 8363, 0, 0, 0, 0, 0},
        {"sample number 0 plays the first", 0, 150, 0, 1, 1, 8363, 0, 0, 1, 1, 0},
        {"sample number 2 of 1 plays the first", 2, 150, 0, 1, 1, 8363, 0, 0, 1, 1, 0},
        {"frequency 1999", 1, 150, 0, 0, 0, 1999, LoadBadData, 0, 0, 0, 0},
        {"frequency 2000", 1, 150, 0, 0, 0, 2000, 0, 0, 0, 0, 0},
        {"frequency 192000", 1, 150, 0, 0, 0, 192000, 0, 0, 0, 0, 0},
        {"frequency 192001", 1, 150, 0, 0, 0, 192001, LoadBadData, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        ModuleSpec desc = MakeSimpleModule();
        desc.samples[0].frames.assign(c.frames, 100);
        InstrumentSpec &lead = desc.instruments[0];
        lead.sampleNumber = c.sampleNumber;
        lead.loopStart = c.loopStart;
        lead.loopLength = c.loopLength;
        lead.flags = c.flags;
        lead.c3Frequency = c.c3Frequency;
        LoadOutcome outcome = LoadSpec(desc);
        if (c.code != 0) {
            EXPECT_FALSE(outcome.module) << c.what;
            EXPECT_EQ(outcome.code, c.code) << c.what;
            continue;
        }
        ASSERT_TRUE(outcome.module) << c.what << ": " << outcome.code;
        const Instrument &instrument = *outcome.module->instruments[0];
        EXPECT_EQ(instrument.loopStart, c.wantStart) << c.what;
        EXPECT_EQ(instrument.loopLength, c.wantLength) << c.what;
        EXPECT_EQ(instrument.flags, c.wantFlags) << c.what;
        EXPECT_EQ(instrument.sampleNumber, c.wantSample) << c.what;
        ExpectModuleInvariants(outcome.module.get());
    }
}

TEST(InstChunk, Refusals) {
    ModuleSpec shortChunk = MakeSimpleModule();
    shortChunk.declaredInstrumentCount = 2;
    EXPECT_EQ(FailureCode(shortChunk), LoadBadData);
    ModuleSpec missing = MakeSimpleModule();
    missing.order = {{ChunkKind::Info}, {ChunkKind::Song}, {ChunkKind::Patt}, {ChunkKind::Smpl}};
    EXPECT_EQ(FailureCode(missing), LoadBadData);
}

TEST(SmplChunk, ConvertsEveryWidthTo16Bits) {
    struct Case {
        uint32_t flags;
        std::vector<int32_t> frames;
        std::vector<int16_t> want;
    };
    const Case cases[] = {
        {1, {int8_t(0x80), 0x7F, 0, -1}, {-32768, 32512, 0, -256}},
        {9, {1}, {256}}, // only the low three bits of the flags count
        {2, {int16_t(0x8000), 0x7FFF, 0x1234}, {-32768, 32767, 0x1234}},
        {4, {0x12345678, int32_t(0x8000FFFF), -1}, {0x1234, -32768, -1}},
    };
    for (const Case &c : cases) {
        ModuleSpec desc = MakeSimpleModule();
        desc.instruments[0].flags = 0;
        desc.samples[0] = {c.flags, c.frames, std::nullopt};
        LoadOutcome outcome = LoadSpec(desc);
        ASSERT_TRUE(outcome.module) << c.flags << ": " << outcome.code;
        const Sample &sample = *outcome.module->samples[0];
        ASSERT_EQ(sample.frameCount, int32_t(c.want.size()));
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(sample.data[i], c.want[i]) << "flags " << c.flags << " frame " << i;
        }
    }
}

TEST(SmplChunk, StreamsDataLongerThanOneBlock) {
    for (uint32_t flags : {1u, 2u, 4u}) {
        ModuleSpec desc = MakeSimpleModule();
        desc.samples[0].flags = flags;
        desc.samples[0].frames.clear();
        for (int i = 0; i < 10000; ++i)
            desc.samples[0].frames.push_back((i * 37) % 200 - 100);
        LoadOutcome outcome = LoadSpec(desc);
        ASSERT_TRUE(outcome.module) << outcome.code;
        const Sample &sample = *outcome.module->samples[0];
        ASSERT_EQ(sample.frameCount, 10000);
        for (int i = 0; i < 10000; ++i) {
            const int32_t v = (i * 37) % 200 - 100;
            const int16_t want = flags == 1   ? int16_t(v * 256)
                                 : flags == 2 ? int16_t(v)
                                              : int16_t(v >> 16);
            ASSERT_EQ(sample.data[i], want) << flags << " " << i;
        }
    }
}

TEST(SmplChunk, Refusals) {
    struct Case {
        const char *what;
        SampleSpec sample;
        int32_t code;
    };
    const Case cases[] = {
        {"flags 3", {3, {1, 2}, std::nullopt}, LoadBadData},
        {"flags 0", {0, {1, 2}, std::nullopt}, LoadBadData},
        {"flags 3 with no frames is not tested", {3, {}, std::nullopt}, 0},
        {"frame count with bit 31", {2, {}, 0x80000000u}, LoadBadData},
        {"more frames than the chunk holds", {2, {1, 2}, 3}, LoadBadData},
    };
    for (const Case &c : cases) {
        ModuleSpec desc = MakeSimpleModule();
        desc.instruments[0].flags = 0;
        desc.samples[0] = c.sample;
        EXPECT_EQ(FailureCode(desc), c.code) << c.what;
    }
    ModuleSpec missing = MakeSimpleModule();
    missing.order = {{ChunkKind::Info}, {ChunkKind::Song}, {ChunkKind::Inst}, {ChunkKind::Patt}};
    EXPECT_EQ(FailureCode(missing), LoadBadData) << "no SMPL chunk";
}

TEST(SmplChunk, AllocatesNoMoreThanTheChunkCanHold) {
    struct Case {
        const char *what;
        SampleSpec sample;
    };
    const Case cases[] = {
        {"2^31 - 1 frames of 8 bits", {1, {1, 2, 3}, 0x7FFFFFFFu}},
        {"2^30 frames of 32 bits", {4, {1, 2, 3}, 0x40000000u}},
        {"a width that does not exist", {6, {1, 2, 3}, 0x7FFFFFFFu}},
    };
    for (const Case &c : cases) {
        ModuleSpec desc = MakeSimpleModule();
        desc.samples[0] = c.sample;
        FailAllocationAt(0);
        EXPECT_EQ(FailureCode(desc), LoadBadData) << c.what;
        EXPECT_LT(LargestAllocation(), 10000u) << c.what;
    }
}

TEST(DspeChunk, MaskAndParameters) {
    ModuleSpec desc = MakeSimpleModule();
    desc.dspe = DspeSpec{{0, 1, 0, 255}, std::nullopt, 0x1240, 0xAB80, 0x0011, 0xFFFE};
    LoadOutcome outcome = LoadSpec(desc);
    ASSERT_TRUE(outcome.module) << outcome.code;
    const Module &module = *outcome.module;
    EXPECT_EQ(module.trackDspFlags[0], 1u);
    EXPECT_EQ(module.trackDspFlags[1], 0u);
    EXPECT_EQ(module.trackDspFlags[2], 1u);
    EXPECT_EQ(module.trackDspFlags[3], 0u);
    EXPECT_EQ(module.echoDelay, 0x40);
    EXPECT_EQ(module.echoFeedback, 0x80);
    EXPECT_EQ(module.echoMix, 0x11);
    EXPECT_EQ(module.echoCross, 0xFE);
}

TEST(DspeChunk, Refusals) {
    struct Case {
        const char *what;
        Bytes chunk;
        int32_t code;
    };
    const Case cases[] = {
        {"mask length 3 of 4 tracks",
         DspeChunk(DspeSpec{{0, 0, 0}, std::nullopt, 64, 128, 128, 255}), LoadBadData},
        {"mask length 5 of 4 tracks",
         DspeChunk(DspeSpec{{0, 0, 0, 0, 0}, std::nullopt, 64, 128, 128, 255}), LoadBadData},
        {"chunk of 1 byte", ChunkWithSize("DSPE", {0}, 1), LoadBadData},
        {"mask beyond the chunk", ChunkWithSize("DSPE", {0, 4, 0, 0}, 4), LoadBadData},
        {"parameters beyond the chunk",
         ChunkWithSize("DSPE", {0, 4, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0}, 13), LoadBadData},
    };
    for (const Case &c : cases) {
        Bytes file = BuildModule(MakeSimpleModule());
        AppendBytes(file, c.chunk);
        EXPECT_EQ(FailureCode(file), c.code) << c.what;
    }
}

} // namespace
} // namespace loadertest
