// The VENV and PENV chunks: envelope records, their validation and their links.
#include "tests/loader/load_helpers.h"

namespace loadertest {
namespace {

using namespace dbmtest;

// An enabled volume envelope of four points owned by instrument 1.
EnvelopeSpec FourPoints() {
    // Every test here starts from this record and changes only what it is about. Its positions
    // rise and its values stay within 0 to 64, so the record loads unchanged as a volume envelope.
    EnvelopeSpec envelope;
    envelope.instrument = 1;
    envelope.flags = 1;
    // An index, not a count: 3 means that points 0 to 3 are in use.
    envelope.lastPoint = 3;
    envelope.points[0] = {0, 64};
    envelope.points[1] = {10, 32};
    envelope.points[2] = {20, 16};
    envelope.points[3] = {30, 0};
    return envelope;
}

// Puts the records into just one of the two chunks of a simple module, so a refusal can be traced
// to that chunk. The std::nullopt leaves the declared count to the writer; CountsAndRefusals
// passes a number there to make the count disagree with the records.
LoadOutcome LoadEnvelopes(const std::vector<EnvelopeSpec> &envelopes, bool panning,
                          uint8_t version = 3) {
    ModuleSpec desc = MakeSimpleModule();
    desc.version = version;
    if (panning) {
        desc.panningEnvelopes = EnvelopeChunkSpec{envelopes, std::nullopt};
    } else {
        desc.volumeEnvelopes = EnvelopeChunkSpec{envelopes, std::nullopt};
    }
    return LoadSpec(desc);
}

// Each case edits a fresh FourPoints record and loads it as a volume envelope. The five numbers
// after the code are the indices expected in the loaded envelope. For a refused case they are
// zeros that nobody reads, because the loop moves on after checking the code.
TEST(EnvelopeRecord, IndicesAndPoints) {
    struct Case {
        const char *what;
        std::function<void(EnvelopeSpec &)> change;
        int32_t code; // 0: loads
        uint16_t lastPoint, loopStart, loopEnd, sustainA, sustainB;
    };
    // The loaded form of "no such index". Zero can't serve for that, since point 0 is a valid loop
    // or sustain point.
    constexpr uint16_t kNo = 0xFFFF;
    const Case cases[] = {
        {"plain", [](EnvelopeSpec &) {}, 0, 3, kNo, kNo, kNo, kNo},
        {"last point 40 reads 32 points", [](EnvelopeSpec &e) { e.lastPoint = 40; }, 0, 31, kNo,
         kNo, kNo, kNo},
        {"loop 1 to 3",
         [](EnvelopeSpec &e) {
             // Bit 4 turns the loop on. Without it the loop indices are ignored and both load as
             // 0xFFFF.
             e.flags |= 4;
             e.loopStart = 1;
             e.loopEnd = 3;
         },
         0, 3, 1, 3, kNo, kNo},
        {"one-point loop",
         [](EnvelopeSpec &e) {
             // A loop may start and end on the same point, so the order check has to accept equal
             // indices.
             e.flags |= 4;
             e.loopStart = 2;
             e.loopEnd = 2;
         },
         0, 3, 2, 2, kNo, kNo},
        {"loop start after its end",
         [](EnvelopeSpec &e) {
             // Both indices lie within the last point 3, so only their order, 3 before 2, is the
             // reason for refusal.
             e.flags |= 4;
             e.loopStart = 3;
             e.loopEnd = 2;
         },
         LoadBadData, 0, 0, 0, 0, 0},
        {"loop end beyond the last point",
         [](EnvelopeSpec &e) {
             // One more than the last point 3. The limit is the record's own last point, not the
             // 32 points a record can hold.
             e.flags |= 4;
             e.loopStart = 0;
             e.loopEnd = 4;
         },
         LoadBadData, 0, 0, 0, 0, 0},
        {"sustain points are ordered",
         [](EnvelopeSpec &e) {
             // The last point rises to 5 so that sustain index 5 is in range. Bits 2 and 8 enable
             // A and B separately; stored as 5 and 2, they load swapped as 2 and 5, which keeps A
             // at or before B.
             e.lastPoint = 5;
             e.flags |= 2 | 8;
             e.sustainA = 5;
             e.sustainB = 2;
         },
         0, 5, kNo, kNo, 2, 5},
        {"sustain A beyond the last point",
         [](EnvelopeSpec &e) {
             e.flags |= 2;
             e.sustainA = 4;
         },
         LoadBadData, 0, 0, 0, 0, 0},
        {"sustain B beyond the last point",
         [](EnvelopeSpec &e) {
             e.flags |= 8;
             e.sustainB = 4;
         },
         LoadBadData, 0, 0, 0, 0, 0},
        {"indices without their flags are ignored",
         [](EnvelopeSpec &e) {
             // Both 200 and 9 lie beyond the last point 3, yet the record loads: with only bit 1
             // set, neither index is checked or kept.
             e.sustainA = 200;
             e.loopStart = 9;
         },
         0, 3, kNo, kNo, kNo, kNo},
        {"volume 64 and position 2048",
         [](EnvelopeSpec &e) {
             // Both upper limits are inclusive. The cases after this one go a single step past
             // them, with 65 and 2049.
             e.points[3] = {2048, 64};
         },
         0, 3, kNo, kNo, kNo, kNo},
        {"volume 65", [](EnvelopeSpec &e) { e.points[3].value = 65; }, LoadBadData, 0, 0, 0, 0, 0},
        {"volume -1 is 65535", [](EnvelopeSpec &e) { e.points[3].value = -1; }, LoadBadData, 0, 0,
         0, 0, 0},
        {"position 2049", [](EnvelopeSpec &e) { e.points[1].position = 2049; }, LoadBadData, 0, 0,
         0, 0, 0},
        {"points beyond the last one are not read",
         [](EnvelopeSpec &e) {
             // Both numbers are out of range, but index 4 is behind the last point 3. The record
             // loads and the point reads back as zero.
             e.points[4] = {9999, 999};
         },
         0, 3, kNo, kNo, kNo, kNo},
    };
    for (const Case &c : cases) {
        EnvelopeSpec envelope = FourPoints();
        c.change(envelope);
        LoadOutcome outcome = LoadEnvelopes({envelope}, false);
        // A refused load must give no module as well as the exact code. The continue is needed
        // because there is nothing to dereference below.
        if (c.code != 0) {
            EXPECT_FALSE(outcome.module) << c.what;
            EXPECT_EQ(outcome.code, c.code) << c.what;
            continue;
        }
        ASSERT_TRUE(outcome.module) << c.what << ": " << outcome.code;
        // The record is the only one in its chunk, so it loads at index 0.
        const Envelope &loaded = outcome.module->volumeEnvelopes[0];
        EXPECT_EQ(loaded.instrument, 1) << c.what;
        EXPECT_EQ(loaded.lastPoint, c.lastPoint) << c.what;
        EXPECT_EQ(loaded.loopStart, c.loopStart) << c.what;
        EXPECT_EQ(loaded.loopEnd, c.loopEnd) << c.what;
        EXPECT_EQ(loaded.sustainA, c.sustainA) << c.what;
        EXPECT_EQ(loaded.sustainB, c.sustainB) << c.what;
        // Goes through all 32 slots, not just the used ones: points up to the last must equal what
        // was stored, and those behind it must be zero. With last point 40 cut to 31, every slot
        // is compared with the stored record.
        for (int p = 0; p < 32; ++p) {
            const EnvelopePointSpec want =
                p <= c.lastPoint ? envelope.points[size_t(p)] : EnvelopePointSpec{};
            EXPECT_EQ(loaded.points[p].position, want.position) << c.what << " point " << p;
            EXPECT_EQ(loaded.points[p].value, want.value) << c.what << " point " << p;
        }
        // The link from the other side. An envelope names its owner counting from 1, while the
        // instrument holds an envelope index counting from 0.
        EXPECT_EQ(outcome.module->instruments[0]->volumeEnvelope, 0) << c.what;
        ExpectModuleInvariants(outcome.module.get());
    }
}

TEST(EnvelopeRecord, DisabledRecordKeepsOnlyItsLastPointAndOwner) {
    EnvelopeSpec envelope = FourPoints();
    // The loop and sustain bits are set too, so the bad indices below would be refused if the
    // enabled bit did not decide first.
    envelope.flags = 0xFE; // every bit but "enabled"
    envelope.lastPoint = 7;
    envelope.sustainA = 200;
    envelope.loopStart = 9;
    envelope.loopEnd = 1;
    envelope.sustainB = 255;
    // Outside the position limit of 2048 and the panning range, so the load succeeds only if the
    // points of a disabled record are not validated.
    for (EnvelopePointSpec &point : envelope.points)
        point = {5000, -3000};
    LoadOutcome outcome = LoadEnvelopes({envelope}, true);
    ASSERT_TRUE(outcome.module) << outcome.code;
    const Envelope &loaded = outcome.module->panningEnvelopes[0];
    EXPECT_EQ(loaded.lastPoint, 7);
    EXPECT_EQ(loaded.instrument, 1);
    EXPECT_EQ(loaded.loopStart, 0xFFFF);
    EXPECT_EQ(loaded.loopEnd, 0xFFFF);
    EXPECT_EQ(loaded.sustainA, 0xFFFF);
    EXPECT_EQ(loaded.sustainB, 0xFFFF);
    // Points 0 to 7 are zero as well, although the last point is still 7.
    for (const EnvelopePoint &point : loaded.points) {
        EXPECT_EQ(point.position, 0);
        EXPECT_EQ(point.value, 0);
    }
    // Being disabled does not unlink an envelope: its owner still refers to it.
    EXPECT_EQ(outcome.module->instruments[0]->panningEnvelope, 0);
}

// Version 2 stores panning as 0 to 64 and version 3 as -128 to 128. The accepted version 2 values
// fit stored * 4 - 128: 0 gives -128, 32 gives 0 and 64 gives 128. Version 3 values load as they
// are.
TEST(EnvelopeRecord, PanningValuesByVersion) {
    struct Case {
        uint8_t version;
        int16_t stored;
        int32_t code;
        int16_t value;
    };
    const Case cases[] = {
        {2, 0, 0, -128},          {2, 32, 0, 0},
        {2, 64, 0, 128},          {2, 65, LoadBadData, 0},
        {2, -1, LoadBadData, 0},  {3, -128, 0, -128},
        {3, 128, 0, 128},         {3, 0, 0, 0},
        {3, 129, LoadBadData, 0}, {3, -129, LoadBadData, 0},
    };
    for (const Case &c : cases) {
        EnvelopeSpec envelope = FourPoints();
        // Leaves point 0 as the only one read, so the stored value alone decides the result.
        envelope.lastPoint = 0;
        envelope.points[0] = {0, c.stored};
        LoadOutcome outcome = LoadEnvelopes({envelope}, true, c.version);
        if (c.code != 0) {
            EXPECT_EQ(outcome.code, c.code) << int(c.version) << " " << c.stored;
            continue;
        }
        ASSERT_TRUE(outcome.module) << int(c.version) << " " << c.stored;
        EXPECT_EQ(outcome.module->panningEnvelopes[0].points[0].value, c.value);
    }
}

TEST(EnvelopeChunk, OwnersAndLinks) {
    ModuleSpec desc = MakeSimpleModule();
    desc.instruments.push_back(desc.instruments[0]);
    std::vector<EnvelopeSpec> envelopes(4, FourPoints());
    envelopes[0].instrument = 1;
    envelopes[1].instrument = 0;   // unowned
    envelopes[2].instrument = 300; // unowned
    envelopes[3].instrument = 1;   // names instrument 1 again: the later one wins
    desc.volumeEnvelopes = EnvelopeChunkSpec{envelopes, std::nullopt};
    desc.panningEnvelopes = EnvelopeChunkSpec{{envelopes[0]}, std::nullopt};
    // Changes the chunk's own copy; the volume record it was copied from still names instrument 1.
    desc.panningEnvelopes->envelopes[0].instrument = 2;
    LoadOutcome outcome = LoadSpec(desc);
    ASSERT_TRUE(outcome.module) << outcome.code;
    const Module &module = *outcome.module;
    // Owners 0 and 300 are both accepted and load as unowned. CountsAndRefusals shows the
    // contrast: owner 10 in a module with one instrument is refused.
    EXPECT_EQ(module.volumeEnvelopes[1].instrument, 0xFFFF);
    EXPECT_EQ(module.volumeEnvelopes[2].instrument, 0xFFFF);
    EXPECT_EQ(module.instruments[0]->volumeEnvelope, 3);
    EXPECT_EQ(module.instruments[0]->panningEnvelope, 0xFFFF);
    EXPECT_EQ(module.instruments[1]->volumeEnvelope, 0xFFFF);
    EXPECT_EQ(module.instruments[1]->panningEnvelope, 0);
    // The invariants follow links from instrument to envelope. Record 0 may therefore name
    // instrument 1 too, even though that instrument now points to record 3.
    ExpectModuleInvariants(&module);
}

TEST(EnvelopeChunk, CountsAndRefusals) {
    ModuleSpec empty = MakeSimpleModule();
    empty.volumeEnvelopes = EnvelopeChunkSpec{};
    FailAllocationAt(0);
    LoadOutcome outcome = LoadSpec(empty);
    ASSERT_TRUE(outcome.module) << outcome.code;
    EXPECT_EQ(outcome.module->volumeEnvelopeCount, 0);
    // No envelopes means a null array, reached without asking the allocator for zero bytes.
    EXPECT_EQ(outcome.module->volumeEnvelopes, nullptr);
    EXPECT_EQ(ZeroSizedAllocations(), 0);

    struct Case {
        const char *what;
        Bytes chunk;
        int32_t code;
    };
    EnvelopeSpec foreign = FourPoints();
    foreign.instrument = 10; // the module has one instrument
    const Case cases[] = {
        {"PENV declaring 2 and holding 1",
         PenvChunk(EnvelopeChunkSpec{{FourPoints()}, uint16_t(2)}), LoadBadData},
        {"count 256", VenvChunk(EnvelopeChunkSpec{{}, uint16_t(256)}), LoadBadData},
        {"chunk of 1 byte", ChunkWithSize("VENV", {0}, 1), LoadBadData},
        {"owner beyond the instruments", VenvChunk(EnvelopeChunkSpec{{foreign}, std::nullopt}),
         LoadBadData},
    };
    for (const Case &c : cases) {
        // The chunk goes behind a complete module, so the instruments are already known when its
        // owners are checked. FailureCode gives 0 if the load succeeds, which differs from every
        // code listed above.
        Bytes file = BuildModule(MakeSimpleModule());
        AppendBytes(file, c.chunk);
        EXPECT_EQ(FailureCode(file), c.code) << c.what;
    }
}

} // namespace
} // namespace loadertest
