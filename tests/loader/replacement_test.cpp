// Chunks that occur twice, and releasing modules complete or half-built.
#include "base/allocation.h"
#include "tests/loader/load_helpers.h"

namespace loadertest {
namespace {

using namespace dbmtest;

// The simple module followed by one more chunk.
Bytes SimpleThen(const Bytes &chunk) {
    Bytes file = BuildModule(MakeSimpleModule());
    AppendBytes(file, chunk);
    return file;
}

TEST(RepeatedChunk, TheLaterOneTakesThePlaceOfTheEarlier) {
    struct Case {
        const char *what;
        Bytes file;
        std::function<void(const Module &)> check;
    };
    ModuleSpec simple = MakeSimpleModule();

    std::vector<SongSpec> laterSongs = {{"later", {0, 0}, std::nullopt}};
    std::vector<InstrumentSpec> laterInstruments = simple.instruments;
    laterInstruments[0].name = "later";
    laterInstruments[0].volume = 33;
    PatternSpec laterPattern;
    laterPattern.rowCount = 2;
    laterPattern.rawPacked = Bytes{2, 0x02, 7, 0};
    SampleSpec laterSample{2, {5, 6, 7}, std::nullopt};
    std::vector<InstrumentSpec> unlooped = simple.instruments;
    unlooped[0].flags = 0;

    ModuleSpec withEnvelopes = MakeSimpleModule();
    EnvelopeSpec envelope;
    envelope.flags = 1;
    withEnvelopes.volumeEnvelopes = EnvelopeChunkSpec{{envelope, envelope}, std::nullopt};
    withEnvelopes.panningEnvelopes = EnvelopeChunkSpec{{envelope, envelope}, std::nullopt};
    withEnvelopes.dspe = DspeSpec{{0, 0, 0, 0}, std::nullopt, 1, 2, 3, 4};
    EnvelopeSpec later = envelope;
    later.lastPoint = 5;
    Bytes laterEnvelopes = VenvChunk(EnvelopeChunkSpec{{later}, std::nullopt});
    AppendBytes(laterEnvelopes, PenvChunk(EnvelopeChunkSpec{{later}, std::nullopt}));
    AppendBytes(laterEnvelopes, DspeChunk(DspeSpec{{1, 0, 1, 1}, std::nullopt, 5, 6, 7, 8}));
    Bytes envelopeFile = BuildModule(withEnvelopes);
    AppendBytes(envelopeFile, laterEnvelopes);

    // A second INFO with other counts, followed by a complete set of chunks for them.
    ModuleSpec six = MakeSimpleModule();
    six.trackCount = 6;
    six.songs.push_back({"two", {0}, std::nullopt});
    Bytes secondInfo = BuildModule(simple);
    for (ChunkKind kind :
         {ChunkKind::Info, ChunkKind::Song, ChunkKind::Inst, ChunkKind::Patt, ChunkKind::Smpl}) {
        AppendBytes(secondInfo, ChunkOf(six, {kind}));
    }

    const Case cases[] = {
        {"NAME", SimpleThen(NameChunk("later")),
         [](const Module &m) { EXPECT_STREQ(m.name, "later"); }},
        {"SONG", SimpleThen(SongChunk(laterSongs)),
         [](const Module &m) {
             EXPECT_STREQ(m.songs[0]->name, "later");
             EXPECT_EQ(m.songs[0]->orderCount, 2);
         }},
        {"INST", SimpleThen(InstChunk(laterInstruments)),
         [](const Module &m) {
             EXPECT_STREQ(m.instruments[0]->name, "later");
             EXPECT_EQ(m.instruments[0]->volume, 33);
         }},
        {"PATT", SimpleThen(PattChunk({laterPattern})),
         [](const Module &m) {
             EXPECT_EQ(m.patterns[0]->rowCount, 2);
             EXPECT_EQ(m.patterns[0]->cells[1].instrument, 7);
         }},
        {"SMPL", SimpleThen(Concat({InstChunk(unlooped), SmplChunk({laterSample})})),
         [](const Module &m) {
             EXPECT_EQ(m.samples[0]->frameCount, 3);
             EXPECT_EQ(m.samples[0]->data[2], 7);
         }},
        {"VENV, PENV and DSPE", envelopeFile,
         [](const Module &m) {
             EXPECT_EQ(m.volumeEnvelopeCount, 1);
             EXPECT_EQ(m.volumeEnvelopes[0].lastPoint, 5);
             EXPECT_EQ(m.panningEnvelopeCount, 1);
             EXPECT_EQ(m.panningEnvelopes[0].lastPoint, 5);
             EXPECT_EQ(m.instruments[0]->volumeEnvelope, 0);
             EXPECT_EQ(m.instruments[0]->panningEnvelope, 0);
             // The later mask alone decides, not both together.
             EXPECT_EQ(m.trackDspFlags[0], 0u);
             EXPECT_EQ(m.trackDspFlags[1], 1u);
             EXPECT_EQ(m.trackDspFlags[2], 0u);
             EXPECT_EQ(m.trackDspFlags[3], 0u);
             EXPECT_EQ(m.echoDelay, 5);
             EXPECT_EQ(m.echoCross, 8);
         }},
        {"INFO", secondInfo,
         [](const Module &m) {
             EXPECT_EQ(m.trackCount, 6);
             EXPECT_EQ(m.songCount, 2);
             EXPECT_STREQ(m.songs[1]->name, "two");
         }},
    };
    for (const Case &c : cases) {
        FailAllocationAt(0);
        {
            LoadOutcome outcome = LoadBytes(c.file);
            ASSERT_TRUE(outcome.module) << c.what << ": " << outcome.code;
            SCOPED_TRACE(c.what);
            c.check(*outcome.module);
            ExpectModuleInvariants(outcome.module.get());
        }
        EXPECT_EQ(LiveAllocations(), 0) << c.what;
    }
}

TEST(RepeatedChunk, ASecondInfoDropsEverythingTheFirstSized) {
    ModuleSpec desc = MakeSimpleModule();
    desc.dspe = DspeSpec{{0, 0, 0, 0}, std::nullopt, 1, 2, 3, 4};
    const Bytes again = InfoChunkOf(desc);
    FailAllocationAt(0);
    // Nothing after the second INFO: its instruments, songs and the rest are missing.
    EXPECT_EQ(FailureCode(Concat({BuildModule(desc), again})), LoadBadData);
    EXPECT_EQ(LiveAllocations(), 0);

    // The tables sized by the second INFO are the ones filled later: DSPE settings of the
    // first are gone with them.
    Bytes file = BuildModule(desc);
    AppendBytes(file, again);
    for (ChunkKind kind : {ChunkKind::Song, ChunkKind::Inst, ChunkKind::Patt, ChunkKind::Smpl}) {
        AppendBytes(file, ChunkOf(desc, {kind}));
    }
    LoadOutcome outcome = LoadBytes(file);
    ASSERT_TRUE(outcome.module) << outcome.code;
    EXPECT_EQ(outcome.module->trackDspFlags[0], 0u);
    EXPECT_EQ(outcome.module->echoDelay, 64);
}

TEST(FreeModule, IgnoresNull) {
    FreeModule(nullptr);
}

template <typename T>
T *Zeroed(size_t count = 1) {
    return static_cast<T *>(AllocZeroed(count, sizeof(T))); // NOLINT(bugprone-sizeof-expression)
}

TEST(FreeModule, ReleasesHalfBuiltModules) {
    FailAllocationAt(0);
    // Counts set, no tables at all.
    Module *countsOnly = Zeroed<Module>();
    countsOnly->instrumentCount = 3;
    countsOnly->sampleCount = 3;
    countsOnly->songCount = 3;
    countsOnly->patternCount = 3;
    countsOnly->trackCount = 4;
    countsOnly->volumeEnvelopeCount = 2;
    FreeModule(countsOnly);

    // Tables with empty slots, a song without its orders, an instrument without its name,
    // a pattern without cells and a sample without data.
    Module *partial = Zeroed<Module>();
    partial->instrumentCount = 2;
    partial->sampleCount = 2;
    partial->songCount = 2;
    partial->patternCount = 2;
    partial->trackCount = 4;
    partial->instruments = Zeroed<Instrument *>(2);
    partial->samples = Zeroed<Sample *>(2);
    partial->songs = Zeroed<Song *>(2);
    partial->patterns = Zeroed<Pattern *>(2);
    partial->trackDspFlags = Zeroed<uint32_t>(4);
    partial->instruments[1] = Zeroed<Instrument>();
    partial->samples[0] = Zeroed<Sample>();
    partial->samples[0]->frameCount = 10;
    partial->songs[0] = Zeroed<Song>();
    partial->songs[0]->name = Zeroed<char>(5);
    partial->songs[0]->orderCount = 4;
    partial->patterns[1] = Zeroed<Pattern>();
    partial->patterns[1]->rowCount = 64;
    partial->volumeEnvelopeCount = 1;
    partial->volumeEnvelopes = Zeroed<Envelope>();
    partial->name = Zeroed<char>(3);
    EXPECT_GT(LiveAllocations(), 0);
    FreeModule(partial);
    EXPECT_EQ(LiveAllocations(), 0);
}

} // namespace
} // namespace loadertest
