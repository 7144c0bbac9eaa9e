// The loader read for read and rule for rule: the exact sequence of reads a module causes, the
// skipping of what a handler leaves of its chunk, the size rules of every chunk kind, and which
// code wins where a chunk breaks two rules (a size rule and an allocation, a count rule and an
// allocation, a row count and a packed size).
#include "tests/loader/load_helpers.h"

#include <cstring>
#include <string>
#include <vector>

namespace loadertest {
namespace {

using namespace dbmtest;

// The content of a whole chunk (its bytes after the 8-byte header).
Bytes ContentOf(const Bytes &chunk) {
    return Bytes(chunk.begin() + 8, chunk.end());
}

std::string IdOf(ChunkKind kind) {
    switch (kind) {
    case ChunkKind::Name:
        return "NAME";
    case ChunkKind::Info:
        return "INFO";
    case ChunkKind::Song:
        return "SONG";
    case ChunkKind::Inst:
        return "INST";
    case ChunkKind::Patt:
        return "PATT";
    case ChunkKind::Smpl:
        return "SMPL";
    case ChunkKind::Venv:
        return "VENV";
    case ChunkKind::Penv:
        return "PENV";
    case ChunkKind::Dspe:
        return "DSPE";
    default:
        return "XTRA";
    }
}

// Every chunk kind with a handler, in the order the writer emits them.
const ChunkKind kHandled[] = {ChunkKind::Name, ChunkKind::Info, ChunkKind::Song,
                              ChunkKind::Inst, ChunkKind::Patt, ChunkKind::Smpl,
                              ChunkKind::Venv, ChunkKind::Penv, ChunkKind::Dspe};

// The simple module with envelopes of both kinds and a DSPE chunk: every handled kind present.
ModuleSpec EveryChunkModule() {
    ModuleSpec desc = MakeSimpleModule();
    EnvelopeSpec envelope;
    envelope.instrument = 1;
    envelope.flags = 1 | 4;
    envelope.lastPoint = 2;
    envelope.loopStart = 0;
    envelope.loopEnd = 2;
    envelope.points[1] = {8, 40};
    desc.volumeEnvelopes = EnvelopeChunkSpec{{envelope}, std::nullopt};
    desc.panningEnvelopes = EnvelopeChunkSpec{{envelope, envelope}, std::nullopt};
    desc.dspe = DspeSpec{{0, 1, 1, 0}, std::nullopt, 0x0120, 0x0040, 0x0080, 0x00FF};
    return desc;
}

// The file of a module description with the chunks in kHandled order, chunk `changed` replaced by
// `replacement`.
Bytes WithChunkReplaced(const ModuleSpec &desc, ChunkKind changed, const Bytes &replacement) {
    Bytes file = FileHeader(desc.version);
    for (ChunkKind kind : kHandled) {
        AppendBytes(file, kind == changed ? replacement : ChunkOf(desc, {kind}));
    }
    return file;
}

TEST(LoaderConformance, ReadsTheFileInExactlyItsPieces) {
    ModuleSpec desc = MakeSimpleModule();
    desc.patterns.push_back(desc.patterns[0]);
    desc.songs = {{"first", {0, 1, 0}, std::nullopt}, {"second", {1}, std::nullopt}};
    desc.instruments.push_back(desc.instruments[0]);
    desc.instruments[1].sampleNumber = 2;
    desc.instruments[1].flags = 0;
    desc.samples = {{1, std::vector<int32_t>(10, 5), std::nullopt},
                    {2, std::vector<int32_t>(5000, -3), std::nullopt}};
    desc.instruments[0].loopStart = 2;
    desc.instruments[0].loopLength = 4;
    EnvelopeSpec envelope;
    envelope.flags = 0;
    const Bytes songs = Concat({ContentOf(SongChunk(desc.songs)), Bytes(5, 0xEE)});
    const Bytes patterns = PattChunk(desc.patterns);
    const int32_t packed0 = int32_t(PackCells(desc.patterns[0]).size());
    const int32_t packed1 = int32_t(PackCells(desc.patterns[1]).size());

    const Bytes file = Concat({FileHeader(3), NameChunk("conformance"), InfoChunk(2, 2, 2, 2, 4),
                               Chunk("SONG", songs), Chunk("JUNK", Bytes(1000, 7)),
                               InstChunk(desc.instruments), patterns, SmplChunk(desc.samples),
                               VenvChunk(EnvelopeChunkSpec{{envelope}, std::nullopt}),
                               PenvChunk(EnvelopeChunkSpec{{envelope, envelope}, std::nullopt}),
                               DspeChunk(DspeSpec{{0, 0, 0, 0}, std::nullopt, 1, 2, 3, 4})});
    standin::HostStandIn host;
    host.SetRealFilesAllowed(false);
    host.AddFile(kFileName, file);
    standin::ScopedHost scope(host);
    int32_t code = -1;
    ModulePtr module(LoadModule(kFileName, &code, nullptr));
    ASSERT_TRUE(module) << code;
    ExpectModuleInvariants(module.get());

    std::vector<int32_t> asked;
    for (const standin::ReadRecord &read : host.reads())
        asked.push_back(read.asked);
    const std::vector<int32_t> expected = {
        8,                                   // file header
        8, 44,                               // NAME
        8, 10,                               // INFO
        8, 46,  6,       46,  2,       5,    // SONG: header and list of each song, 5 skipped
        8, 512, 488,                         // an unknown chunk skipped in pieces of 512
        8, 50,  50,                          // INST
        8, 6,   packed0, 6,   packed1,       // PATT: each entry's header and its packed data
        8, 8,   10,      8,   8192,    1808, // SMPL: 8-bit data in one block, 16-bit in two
        8, 2,   136,                         // VENV
        8, 2,   136,     136,                // PENV
        8, 2,   4,       8,                  // DSPE: length, mask, parameters
        8,                                   // the chunk header that is not there
    };
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(host.counts().closes, 1);
}

// Bytes a handler does not read are skipped, whatever the chunk: the next chunk is read
// correctly and the module is the same as without them.
TEST(LoaderConformance, WhatAHandlerLeavesOfItsChunkIsSkipped) {
    const ModuleSpec desc = EveryChunkModule();
    LoadOutcome plain = LoadBytes(WithChunkReplaced(desc, ChunkKind::Extra, {}));
    ASSERT_TRUE(plain.module) << plain.code;
    for (ChunkKind kind : kHandled) {
        for (size_t extra : {size_t(1), size_t(600)}) {
            SCOPED_TRACE(testing::Message() << IdOf(kind) << " with " << extra << " more bytes");
            const Bytes content = Concat({ContentOf(ChunkOf(desc, {kind})), Bytes(extra, 0xC3)});
            LoadOutcome outcome =
                LoadBytes(WithChunkReplaced(desc, kind, Chunk(IdOf(kind), content)));
            ASSERT_TRUE(outcome.module) << outcome.code;
            ExpectSameModule(plain.module.get(), outcome.module.get());
        }
    }
}

// A chunk too short for what it must hold fails with 3, and so does one whose size field is
// negative (no content at all); a negative size is not read as a huge one.
TEST(LoaderConformance, EveryHandlerRefusesAChunkTooShortForItsContent) {
    const ModuleSpec desc = EveryChunkModule();
    for (ChunkKind kind : kHandled) {
        const Bytes content = ContentOf(ChunkOf(desc, {kind}));
        for (int32_t declared : {int32_t(content.size()) - 1, -1, INT32_MIN}) {
            SCOPED_TRACE(testing::Message() << IdOf(kind) << " of declared size " << declared);
            // The content stays in the file: only the size field says less.
            const Bytes chunk = ChunkWithSize(IdOf(kind), content, declared);
            EXPECT_EQ(FailureCode(WithChunkReplaced(desc, kind, chunk)), LoadBadData);
        }
    }
}

// Allocations made by a load of the simple module; an appended chunk's first allocation is the
// next one.
int BaseAllocations(const Bytes &file) {
    FailAllocationAt(0);
    LoadOutcome outcome = LoadBytes(file);
    EXPECT_TRUE(outcome.module) << outcome.code;
    return AllocationCalls();
}

// A rule tested before an allocation wins over that allocation's failure, and an allocation
// made before a rule is tested fails first: the code says which came first.
TEST(LoaderConformance, SizeRulesAndAllocationsFailInTheirOrder) {
    const Bytes base = BuildModule(MakeSimpleModule());
    const int allocations = BaseAllocations(base);
    struct Case {
        const char *what;
        Bytes chunk;
        int32_t code;              // with every allocation succeeding
        int32_t codeWhenNextFails; // with the chunk's first allocation failing
    };
    const Case cases[] = {
        // Size first, no allocation at all.
        {"NAME of 43 bytes", ChunkWithSize("NAME", Bytes(43, 'n'), 43), LoadBadData, LoadBadData},
        {"INFO of 9 bytes", ChunkWithSize("INFO", Bytes(9, 1), 9), LoadBadData, LoadBadData},
        {"DSPE mask length 3 of 4 tracks",
         DspeChunk(DspeSpec{{0, 0, 0}, std::nullopt, 64, 128, 128, 255}), LoadBadData, LoadBadData},
        {"VENV count 256", VenvChunk(EnvelopeChunkSpec{{}, uint16_t(256)}), LoadBadData,
         LoadBadData},
        // The record (or buffer) is allocated before the chunk's length is tested.
        {"SONG of 10 bytes", ChunkWithSize("SONG", Bytes(10, 0), 10), LoadBadData, LoadNoMemory},
        {"INST of 49 bytes", ChunkWithSize("INST", Bytes(49, 0), 49), LoadBadData, LoadNoMemory},
        {"PATT of 5 bytes", ChunkWithSize("PATT", Bytes(5, 0), 5), LoadBadData, LoadNoMemory},
        {"SMPL of 7 bytes", ChunkWithSize("SMPL", Bytes(7, 0), 7), LoadBadData, LoadNoMemory},
        {"VENV of one envelope without its record", ChunkWithSize("VENV", {0, 1}, 2), LoadBadData,
         LoadNoMemory},
        {"DSPE without its mask", ChunkWithSize("DSPE", {0, 4}, 2), LoadBadData, LoadNoMemory},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = Concat({base, c.chunk});
        FailAllocationAt(0);
        EXPECT_EQ(FailureCode(file), c.code);
        FailAllocationAt(allocations + 1);
        EXPECT_EQ(FailureCode(file), c.codeWhenNextFails);
        EXPECT_EQ(LiveAllocations(), 0);
        FailAllocationAt(0);
    }
}

// The INFO handler stores the counts and allocates the tables before it judges the counts:
// a failed allocation is 2 even when a count breaks its rule.
TEST(LoaderConformance, InfoReportsAFailedTableBeforeABadCount) {
    struct Case {
        uint16_t instruments, samples, songs, patterns, tracks;
    };
    const Case cases[] = {{1, 1, 1, 1, 3}, {0, 1, 1, 1, 4}, {256, 1, 1, 1, 4}, {1, 1, 1, 0, 254}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.instruments << " " << c.samples << " " << c.songs
                                        << " " << c.patterns << " " << c.tracks);
        const Bytes file = Concat(
            {FileHeader(3), InfoChunk(c.instruments, c.samples, c.songs, c.patterns, c.tracks)});
        FailAllocationAt(0);
        EXPECT_EQ(FailureCode(file), LoadBadData);
        // Allocation 1 is the module, 2 the first table the counts ask for.
        FailAllocationAt(2);
        EXPECT_EQ(FailureCode(file), LoadNoMemory);
        EXPECT_EQ(LiveAllocations(), 0);
        FailAllocationAt(0);
    }
}

TEST(LoaderConformance, PatternEntryRulesComeInTheirOrder) {
    struct Case {
        const char *what;
        uint16_t rowCount;
        uint32_t packedSize; // declared; the data written is one byte
        int32_t code;
    };
    const Case cases[] = {
        {"row count 0 before a packed size of 2^31", 0, 0x80000000u, LoadBadData},
        {"row count 0 before a packed size of 0", 0, 0, LoadBadData},
        {"a packed size of 2^31 is no memory, before the chunk's length", 4, 0x80000000u,
         LoadNoMemory},
        {"the largest packed size the chunk cannot hold", 4, 0x7FFFFFFFu, LoadBadData},
    };
    for (const Case &c : cases) {
        ModuleSpec desc = MakeSimpleModule();
        desc.patterns[0] = PatternSpec{};
        desc.patterns[0].rowCount = c.rowCount;
        desc.patterns[0].rawPacked = Bytes{0};
        desc.patterns[0].declaredPackedSize = c.packedSize;
        FailAllocationAt(0);
        EXPECT_EQ(FailureCode(desc), c.code) << c.what;
        EXPECT_LT(LargestAllocation(), 100000u) << c.what;
    }
}

TEST(LoaderConformance, TextFieldsAndIgnoredHeaderBytes) {
    ModuleSpec desc = MakeSimpleModule();
    desc.headerSpare = 0xBEEF; // header bytes 6 and 7 are not used
    desc.name = std::string(44, 'm');
    desc.instruments[0].name = std::string("ab\0cd", 5);
    LoadOutcome outcome = LoadSpec(desc);
    ASSERT_TRUE(outcome.module) << outcome.code;
    EXPECT_EQ(std::string(outcome.module->name), std::string(44, 'm'));
    EXPECT_STREQ(outcome.module->instruments[0]->name, "ab");

    desc.name = std::string("x\0yz", 4);
    outcome = LoadSpec(desc);
    ASSERT_TRUE(outcome.module) << outcome.code;
    EXPECT_STREQ(outcome.module->name, "x");

    // Without errorOut a failure is only the null result.
    EXPECT_EQ(FailureCode(FileHeader(4)), LoadBadVersion);
    standin::HostStandIn host;
    host.AddFile(kFileName, FileHeader(4));
    standin::ScopedHost scope(host);
    EXPECT_EQ(LoadModule(kFileName, nullptr, nullptr), nullptr);
    EXPECT_EQ(host.counts().closes, 1);
}

// The host wrappers through a function table of our own: the entries they call, the tag list
// they pass and the results they hand back unchanged.
struct HostCalls {
    std::vector<std::string> calls;
    uint8_t tagList[32] = {};
    const char *adapter = nullptr;
};
HostCalls *gCalls = nullptr;
int gHandle = 0;

void *TableOpen(const char *name, int32_t mode) {
    gCalls->calls.push_back("Open " + std::string(name) + " " + std::to_string(mode));
    return &gHandle;
}
void *TableOpenWithTags(const char *name, int32_t mode, const HostTagItem *tags) {
    gCalls->calls.push_back("OpenWithTags " + std::string(name) + " " + std::to_string(mode));
    std::memcpy(gCalls->tagList, tags, sizeof gCalls->tagList);
    gCalls->adapter = reinterpret_cast<const char *>(tags[0].value); // NOLINT
    return &gHandle;
}
int32_t TableRead(void *handle, void *, int32_t length) {
    gCalls->calls.push_back("Read " + std::to_string(handle == &gHandle) + " " +
                            std::to_string(length));
    return -7;
}
int32_t TableClose(void *handle) {
    gCalls->calls.push_back("Close " + std::to_string(handle == &gHandle));
    return 99;
}
void TableTrap() {
    gCalls->calls.push_back("another entry");
}

TEST(HostServicesConformance, WrappersCallTheirEntriesWithTheHostsLayouts) {
    HostFunction fileTable[33];
    for (HostFunction &entry : fileTable)
        entry = TableTrap;
    fileTable[0] = reinterpret_cast<HostFunction>(TableOpen);
    fileTable[1] = reinterpret_cast<HostFunction>(TableClose);
    fileTable[3] = reinterpret_cast<HostFunction>(TableRead);
    fileTable[32] = reinterpret_cast<HostFunction>(TableOpenWithTags);
    HostApi api{};
    std::memset(api.hostPrivate, 0xA5, sizeof api.hostPrivate);
    api.fileTable = fileTable;
    const PluginHost saved = gPluginHost;
    HostCalls calls;
    gCalls = &calls;
    gPluginHost.api = &api;

    const char adapter[] = "WORK";
    for (int32_t version : {5, 6, 7}) {
        api.version = version;
        EXPECT_EQ(OpenHostFile("a.dbm", 0, adapter), &gHandle);
        EXPECT_EQ(OpenHostFile("b.dbm", 0, nullptr), &gHandle);
    }
    uint8_t buffer[4];
    EXPECT_EQ(ReadHostFile(&gHandle, buffer, 4), -7);
    CloseHostFile(&gHandle);
    gPluginHost = saved;
    gCalls = nullptr;

    const std::vector<std::string> expected = {"Open a.dbm 0",
                                               "Open b.dbm 0",
                                               "OpenWithTags a.dbm 0",
                                               "Open b.dbm 0",
                                               "OpenWithTags a.dbm 0",
                                               "Open b.dbm 0",
                                               "Read 1 4",
                                               "Close 1"};
    EXPECT_EQ(calls.calls, expected);
    // {tag 1, the adapter name}, {tag 0}: a u32 tag padded to 8 bytes, then an 8-byte value.
    uint32_t tag = 0;
    uint64_t value = 0;
    std::memcpy(&tag, calls.tagList, 4);
    std::memcpy(&value, calls.tagList + 8, 8);
    EXPECT_EQ(tag, 1u);
    EXPECT_EQ(value, reinterpret_cast<uintptr_t>(adapter));
    std::memcpy(&tag, calls.tagList + 16, 4);
    EXPECT_EQ(tag, 0u);
    EXPECT_EQ(calls.adapter, adapter);
}

} // namespace
} // namespace loadertest
