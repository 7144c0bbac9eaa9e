// The file header, the INFO chunk, the chunk loop's accounting and the opening of the file.
#include "tests/loader/load_helpers.h"

namespace loadertest {
namespace {

using namespace dbmtest;

// Joins a file header and the given chunks in the order listed, adding and checking nothing. That
// lets a test write a file that is incomplete on purpose, such as an INFO chunk followed by a
// chunk header whose content is not there.
Bytes WithChunks(std::initializer_list<Bytes> chunks, uint8_t version = 3) {
    Bytes out = FileHeader(version);
    for (const Bytes &chunk : chunks)
        AppendBytes(out, chunk);
    return out;
}

// Each case starts from a valid file or a bare header and breaks one rule, except "magic before
// version", which breaks two. Its LoadBadData, where version 1 alone gives LoadBadVersion, shows
// that the magic is judged first.
TEST(FileHeader, RefusesWrongMagicAndVersions) {
    struct Case {
        const char *what;
        Bytes bytes;
        int32_t code;
    };
    const Bytes valid = BuildModule(MakeSimpleModule());
    // Bytes 0 to 3 hold the magic and byte 4 the version, so these edits leave the rest of the
    // file valid.
    Bytes magic = valid;
    magic[3] = '1';
    Bytes magicAndVersion = magic;
    magicAndVersion[4] = 1;
    Bytes version1 = valid;
    version1[4] = 1;
    Bytes version4 = valid;
    version4[4] = 4;
    const Case cases[] = {
        {"empty file", {}, LoadReadFailed},
        {"magic DBM1", magic, LoadBadData},
        {"magic before version", magicAndVersion, LoadBadData},
        {"version 1", version1, LoadBadVersion},
        {"version 4", version4, LoadBadVersion},
        {"header without chunks", FileHeader(3), LoadNoInfo},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FailureCode(c.bytes), c.code) << c.what;
    }
}

// Versions 2 and 3 are both accepted. The revision byte is read as high digit x 10 + low digit, so
// 0x2F becomes 20 + 15 = 35.
TEST(FileHeader, StoresVersionAndDecimalRevision) {
    for (uint8_t version : {uint8_t(2), uint8_t(3)}) {
        ModuleSpec desc = MakeSimpleModule();
        desc.version = version;
        desc.revisionBcd = 0x2F; // digits are not validated: 2 x 10 + 15
        LoadOutcome outcome = LoadSpec(desc);
        ASSERT_TRUE(outcome.module) << outcome.code;
        EXPECT_EQ(outcome.module->version, version);
        EXPECT_EQ(outcome.module->revision, 35);
        EXPECT_EQ(outcome.code, -1) << "errorOut is not touched on success";
    }
}

// Instruments, samples and songs must each lie in 1 to 255, patterns need at least 1, and the
// track count must be even and from 2 to 254. The invalid rows before the last break one rule
// each; the last has every count at 0.
TEST(InfoChunk, CountRules) {
    struct Case {
        uint16_t instruments, samples, songs, patterns, tracks;
        bool valid;
    };
    const Case cases[] = {
        {1, 1, 1, 1, 4, true},    {255, 255, 255, 65535, 254, true},
        {1, 1, 1, 1, 2, true},    {1, 1, 1, 1, 3, false},
        {1, 1, 1, 1, 256, false}, {1, 1, 1, 1, 0, false},
        {1, 1, 1, 0, 4, false},   {0, 1, 1, 1, 4, false},
        {256, 1, 1, 1, 4, false}, {1, 0, 1, 1, 4, false},
        {1, 256, 1, 1, 4, false}, {1, 1, 0, 1, 4, false},
        {1, 1, 256, 1, 4, false}, {0, 0, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        // With 0 no allocation is made to fail, so the code that comes back is due to the counts
        // alone.
        FailAllocationAt(0);
        // The chunk after INFO cannot be skipped: reaching it shows that INFO was accepted.
        const Bytes file =
            WithChunks({InfoChunk(c.instruments, c.samples, c.songs, c.patterns, c.tracks),
                        ChunkHeader("JUNK", 100)});
        // JUNK declares 100 bytes and the file holds none of them, so 4 tracks end in
        // LoadReadFailed, while 3 tracks stop at INFO with LoadBadData.
        EXPECT_EQ(FailureCode(file), c.valid ? LoadReadFailed : LoadBadData)
            << c.instruments << " " << c.samples << " " << c.songs << " " << c.patterns << " "
            << c.tracks;
        // A count of 0 is refused by its rule, not by what an allocation of 0 bytes returns.
        EXPECT_EQ(ZeroSizedAllocations(), 0);
        // Every case ends in a refused load, so whatever the loader had allocated by then must
        // have been freed.
        EXPECT_EQ(LiveAllocations(), 0);
    }
}

TEST(InfoChunk, AcceptsLimitsAndSkipsExtraBytes) {
    ModuleSpec desc = MakeSimpleModule();
    desc.trackCount = 254;
    // ChunkKind::Info is left out on purpose: the hand-made 12-byte INFO goes in as the Extra
    // chunk and must stand first, since the chunks after it need its counts.
    desc.order = {{ChunkKind::Extra},
                  {ChunkKind::Song},
                  {ChunkKind::Inst},
                  {ChunkKind::Patt},
                  {ChunkKind::Smpl}};
    Bytes info = InfoContent(1, 1, 1, 1, 254);
    info.push_back(0xEE); // an INFO of 12 bytes: the last two are skipped
    info.push_back(0xEE);
    desc.extraChunks.push_back({"INFO", info, std::nullopt});
    LoadOutcome outcome = LoadSpec(desc);
    ASSERT_TRUE(outcome.module) << outcome.code;
    EXPECT_EQ(outcome.module->trackCount, 254);
    // The order has no DSPE chunk, so these echo values and the cleared track flags are the
    // defaults a module gets without one.
    EXPECT_EQ(outcome.module->echoDelay, 64);
    EXPECT_EQ(outcome.module->echoFeedback, 128);
    EXPECT_EQ(outcome.module->echoMix, 128);
    EXPECT_EQ(outcome.module->echoCross, 255);
    for (int t = 0; t < 254; ++t)
        EXPECT_EQ(outcome.module->trackDspFlags[t], 0u);
    ExpectModuleInvariants(outcome.module.get());
}

// 65535 is the most a 16-bit count can hold. Orders number patterns from 0, so 65534 names the
// last one, and one-row patterns keep the file small.
TEST(InfoChunk, AcceptsTheLargestPatternCount) {
    ModuleSpec desc = MakeSimpleModule();
    desc.trackCount = 254;
    PatternSpec tiny;
    tiny.rowCount = 1;
    desc.patterns.assign(65535, tiny);
    desc.songs[0].orders = {65534};
    LoadOutcome outcome = LoadSpec(desc);
    ASSERT_TRUE(outcome.module) << outcome.code;
    EXPECT_EQ(outcome.module->patternCount, 65535);
}

// A valid INFO follows directly after the early chunk, so the refusal comes from the order and not
// from INFO being absent.
TEST(ChunkLoop, ChunksThatNeedInfoBeforeIt) {
    const ChunkKind kinds[] = {ChunkKind::Song, ChunkKind::Inst, ChunkKind::Patt, ChunkKind::Smpl,
                               ChunkKind::Venv, ChunkKind::Penv, ChunkKind::Dspe};
    for (ChunkKind kind : kinds) {
        ModuleSpec desc = MakeSimpleModule();
        desc.dspe = DspeSpec{{0, 0, 0, 0}, std::nullopt, 1, 2, 3, 4};
        desc.order = {{kind},
                      {ChunkKind::Info},
                      {ChunkKind::Song},
                      {ChunkKind::Inst},
                      {ChunkKind::Patt},
                      {ChunkKind::Smpl}};
        EXPECT_EQ(FailureCode(desc), LoadNoInfo) << int(kind);
    }
}

TEST(ChunkLoop, NameAndUnknownChunksMayComeFirst) {
    ModuleSpec desc = MakeSimpleModule();
    desc.extraChunks.push_back({"ABCD", Bytes(17, 1), std::nullopt});
    desc.order = {{ChunkKind::Extra}, {ChunkKind::Name}, {ChunkKind::Info}, {ChunkKind::Song},
                  {ChunkKind::Inst},  {ChunkKind::Patt}, {ChunkKind::Smpl}};
    LoadOutcome outcome = LoadSpec(desc);
    ASSERT_TRUE(outcome.module) << outcome.code;
    // The name shows that a NAME chunk ahead of INFO is stored, not merely skipped.
    EXPECT_STREQ(outcome.module->name, "simple");
}

// Here no chunk asks for INFO; the file simply ends without one, and the code is the same as for a
// chunk that comes too early.
TEST(ChunkLoop, NoInfoAtAllIsRefused) {
    ModuleSpec desc = MakeSimpleModule();
    desc.order = {{ChunkKind::Name}};
    EXPECT_EQ(FailureCode(desc), LoadNoInfo);
}

TEST(ChunkLoop, SkipsUnknownChunksInPiecesOf512) {
    ModuleSpec desc = MakeSimpleModule();
    desc.extraChunks.push_back({"JUNK", Bytes(1000, 7), std::nullopt});
    desc.order = {{ChunkKind::Info}, {ChunkKind::Extra}, {ChunkKind::Song},
                  {ChunkKind::Inst}, {ChunkKind::Patt},  {ChunkKind::Smpl}};
    const Bytes file = BuildModule(desc);
    // The host is set up by hand because the test needs its record of reads after the load.
    standin::HostStandIn host;
    host.AddFile(kFileName, file);
    standin::ScopedHost scope(host);
    int32_t code = -1;
    ModulePtr module(LoadModule(kFileName, &code, nullptr));
    ASSERT_TRUE(module) << code;
    // The sum is 34, so the JUNK content covers positions 34 to 1033. Filtering on that range
    // leaves out the reads of headers and of other chunks.
    const int64_t junkContent = 8 + 18 + 8; // file header, INFO chunk, JUNK header
    std::vector<int32_t> asked;
    for (const standin::ReadRecord &read : host.reads()) {
        if (read.position >= junkContent && read.position < junkContent + 1000) {
            asked.push_back(read.asked);
        }
    }
    // 1000 bytes are one full piece of 512 and the remaining 488.
    EXPECT_EQ(asked, (std::vector<int32_t>{512, 488}));
}

// Each chunk is appended to a module that is already complete, so a refusal shows that a bad last
// chunk fails the whole load.
TEST(ChunkLoop, SizeFieldRules) {
    struct Case {
        const char *what;
        Bytes chunk;
        int32_t code; // 0: the module loads
    };
    const Case cases[] = {
        {"unknown chunk of negative size has no content", ChunkHeader("ABCD", -5), 0},
        {"NAME of negative size", ChunkHeader("NAME", -1), LoadBadData},
        {"NAME of 43 bytes", ChunkWithSize("NAME", Bytes(43, 'a'), 43), LoadBadData},
        {"INFO of 9 bytes", ChunkWithSize("INFO", Bytes(9, 1), 9), LoadBadData},
        {"skip that runs past the end of the file", ChunkWithSize("ABCD", Bytes(10, 1), 11),
         LoadReadFailed},
    };
    for (const Case &c : cases) {
        ModuleSpec desc = MakeSimpleModule();
        Bytes file = BuildModule(desc);
        AppendBytes(file, c.chunk);
        EXPECT_EQ(FailureCode(file), c.code) << c.what;
    }
}

// Between 1 and 7 bytes of an 8-byte chunk header are left at the end. With 4 of them the id NAME
// is there but its size is not; the loader takes this as the end of the chunks and keeps the
// module.
TEST(ChunkLoop, AHeaderCutShortEndsTheChunks) {
    for (size_t extra = 1; extra < 8; ++extra) {
        Bytes file = BuildModule(MakeSimpleModule());
        const Bytes header = ChunkHeader("NAME", 44);
        file.insert(file.end(), header.begin(), header.begin() + long(extra));
        LoadOutcome outcome = LoadBytes(file);
        EXPECT_TRUE(outcome.module) << extra << " bytes: " << outcome.code;
    }
}

TEST(LoadModule, ReportsAFailedOpenWithoutReadingOrClosing) {
    standin::HostStandIn host;
    // Keeps the result independent of what the disk holds under that name.
    host.SetRealFilesAllowed(false);
    standin::ScopedHost scope(host);
    int32_t code = -1;
    EXPECT_EQ(LoadModule("missing.dbm", &code, nullptr), nullptr);
    EXPECT_EQ(code, LoadOpenFailed);
    EXPECT_EQ(host.counts().reads, 0);
    // Good and bad closes are added up because no handle was opened, so a close of either sort
    // would be wrong.
    EXPECT_EQ(host.counts().closes + host.counts().badCloses, 0);
    EXPECT_EQ(LoadModule("missing.dbm", nullptr, nullptr), nullptr); // no errorOut
}

// The name is passed on only when the host version is at least 6 and there is an adapter name;
// version 5, or a null name on version 6, gets the plain open.
TEST(LoadModule, HandsTheAdapterNameToHostsThatTakeIt) {
    struct Case {
        int32_t version;
        const char *adapter;
        bool withTags;
    };
    const Case cases[] = {
        {6, "archive", true}, {7, "archive", true}, {5, "archive", false}, {6, nullptr, false}};
    for (const Case &c : cases) {
        standin::HostStandIn host(c.version);
        host.AddFile(kFileName, BuildModule(MakeSimpleModule()));
        standin::ScopedHost scope(host);
        ModulePtr module(LoadModule(kFileName, nullptr, c.adapter));
        ASSERT_TRUE(module);
        ASSERT_EQ(host.opens().size(), 1u);
        EXPECT_EQ(host.opens()[0].withTags, c.withTags);
        EXPECT_EQ(host.opens()[0].mode, 0);
        // The guard also keeps the null adapter of the last case out of std::string, which must
        // not be built from a null pointer.
        if (c.withTags) {
            EXPECT_EQ(host.lastAdapterName(), std::string(c.adapter));
        }
        EXPECT_EQ(host.counts().closes, 1);
        EXPECT_EQ(host.openHandles(), 0);
    }
}

TEST(LoadModule, ReadsARealFile) {
    TempFile file(BuildModule(MakeSimpleModule()));
    standin::HostStandIn host;
    standin::ScopedHost scope(host);
    int32_t code = -1;
    ModulePtr module(LoadModule(file.path().c_str(), &code, nullptr));
    ASSERT_TRUE(module) << code;
    ExpectModuleInvariants(module.get());
    EXPECT_EQ(host.counts().closes, 1);
}

} // namespace
} // namespace loadertest
