// Row processing: instrument changes, notes, key-offs, instrument defaults and the effect
// columns of each cell.
#include "player_fixture.h"

namespace playertest {
namespace {

// Instruments: 1 DC (volume 64, centre), 2 ramp (volume 40, panning -64), 3 an empty sample,
// 4 out-of-range defaults (volume 200, panning 300), 5 as 4 with panning -300.
ModuleSpec RowModule(std::vector<CellSpec> cells, uint16_t rows = 16) {
    ModuleSpec desc = BasicModule({Pattern(rows, std::move(cells))}, 2);
    desc.samples = {DcSample(), RampSample(4000, 8), SampleSpec{2, {}, {}}};
    desc.instruments = {
        LoopedInstrument(1, 256),
        LoopedInstrument(2, 0, 44100, 40, -64),
        LoopedInstrument(3, 0),
        LoopedInstrument(1, 256, 44100, 200, 300),
        LoopedInstrument(1, 256, 44100, 200, -300),
    };
    return desc;
}

// A note on track 0.
CellSpec FirstTrackNote(uint16_t row, uint8_t octave, uint8_t note, uint8_t instrument = 0) {
    return NoteAt(row, 0, octave, note, instrument);
}

TEST(ProcessRow, ANoteWithAnInstrumentBuildsAChainAndStartsAtOnce) {
    Harness h(RowModule({FirstTrackNote(0, 4, 0, 2)}));
    ASSERT_TRUE(h.ok());
    h.Ticks(1);
    Channel &c = h.channel(0);
    EXPECT_EQ(c.instrument, 2);
    EXPECT_EQ(NodeCount(c.voiceChain), 3);
    EXPECT_EQ(c.voiceChain.head->kind, NodeSampleSource);
    EXPECT_EQ(c.voiceChain.tailPred->kind, NodeStereoDelay);
    EXPECT_EQ(c.volume, 40 * 6);
    EXPECT_EQ(c.panning, -64 * 6);
    EXPECT_EQ(c.pitch, 384 * 6);
    EXPECT_EQ(c.active, 1);
    EXPECT_EQ(c.triggerCountdown, -1); // started in this tick
    // The VoiceTap follows the new chain by itself.
    const std::vector<int16_t> out = h.Render(8);
    EXPECT_EQ(out[0], 0);
    EXPECT_NE(out[6], 0);
}

TEST(ProcessRow, ANoteWithoutInstrumentRestartsTheExistingChain) {
    Harness h(RowModule({FirstTrackNote(0, 4, 0, 2), FirstTrackNote(1, 5, 0)}));
    ASSERT_TRUE(h.ok());
    h.Render(882 * 6);
    Channel &c = h.channel(0);
    const AudioNode *source = c.voiceChain.head;
    c.volume = 10 * 6;
    EXPECT_GT(SourceOf(c)->position, 0);
    h.Render(1);
    EXPECT_EQ(c.voiceChain.head, source);
    EXPECT_EQ(c.pitch, 480 * 6);
    EXPECT_EQ(c.volume, 10 * 6);
    EXPECT_EQ(SourceOf(c)->position, 1016); // restarted: one window pulled from frame 0
}

TEST(ProcessRow, AnInstrumentWithoutNoteResetsTheDefaultsOfTheCurrentInstrument) {
    Harness h(RowModule({FirstTrackNote(0, 4, 0, 2), FirstTrackNote(1, 0, 0, 1)}));
    ASSERT_TRUE(h.ok());
    h.Render(882 * 6);
    Channel &c = h.channel(0);
    const AudioNode *source = c.voiceChain.head;
    c.volume = 0;
    c.panning = 0;
    c.volumeEnvelope.point = 3;
    c.volumeEnvelope.remaining = 7;
    const int32_t position = SourceOf(c)->position;
    h.Ticks(1);
    EXPECT_EQ(c.voiceChain.head, source);
    EXPECT_EQ(c.instrument, 2);
    EXPECT_EQ(c.volume, 40 * 6); // instrument 2's defaults, not those of the cell's 1
    EXPECT_EQ(c.panning, -64 * 6);
    EXPECT_EQ(c.volumeEnvelope.point, 0);
    EXPECT_EQ(c.volumeEnvelope.remaining, 0);
    // The sample plays on: no note start reset the chain.
    EXPECT_EQ(SourceOf(c)->position, position);
    EXPECT_EQ(ResamplerOf(c)->restart, 0);
}

TEST(ProcessRow, TonePortamentoSetsATargetInsteadOfANote) {
    for (const uint8_t command : {3, 5}) {
        CellSpec porta = FirstTrackNote(1, 5, 2, 1);
        porta.command2 = command;
        porta.parameter2 = 0x10;
        Harness h(RowModule({FirstTrackNote(0, 4, 0, 2), porta}));
        ASSERT_TRUE(h.ok());
        h.FinishRow();
        Channel &c = h.channel(0);
        const AudioNode *source = c.voiceChain.head;
        c.volume = 0;
        h.Ticks(1);
        EXPECT_EQ(c.voiceChain.head, source);
        EXPECT_EQ(c.instrument, 2);
        EXPECT_EQ(c.portamentoTarget, (5 * 12 + 2) * 8);
        EXPECT_EQ(c.pitch, 384 * 6); // no jump, and the slides of this tick came first
        EXPECT_EQ(c.volume, 40 * 6); // the defaults of instrument 2
        EXPECT_EQ(c.triggerCountdown, 0x7FFFFFFF);
        h.Ticks(1);
        // Command 3 slides by 16 per tick; command 5 slides the volume instead, since
        // command 3 has left no parameter in its memory.
        EXPECT_EQ(c.pitch, 384 * 6 + (command == 3 ? 16 * 6 : 0)) << int(command);
        EXPECT_EQ(c.volume, 40 * 6 + (command == 5 ? 6 : 0)) << int(command);
    }
}

TEST(ProcessRow, KeyOffWithoutVolumeEnvelopeStopsTheChannel) {
    for (uint8_t note = 12; note <= 15; ++note) {
        Harness h(RowModule({FirstTrackNote(0, 4, 0, 1), FirstTrackNote(1, 2, note)}));
        ASSERT_TRUE(h.ok());
        h.FinishRow();
        Channel &c = h.channel(0);
        c.panningEnvelope.envelope = 0; // as if the instrument had one
        ASSERT_EQ(c.active, 1);
        h.Ticks(1);
        EXPECT_EQ(c.active, 0) << int(note);
        EXPECT_EQ(c.panningEnvelope.envelope, 0xFFFF);
        EXPECT_EQ(c.instrument, 1); // the chain stays
    }
}

TEST(ProcessRow, ACellWithoutOctaveHasNoNote) {
    Harness h(RowModule({FirstTrackNote(0, 4, 0, 1), FirstTrackNote(1, 0, 14)}));
    ASSERT_TRUE(h.ok());
    h.FinishRow();
    const int32_t pitch = h.channel(0).pitch;
    h.Ticks(1);
    EXPECT_EQ(h.channel(0).active, 1);
    EXPECT_EQ(h.channel(0).pitch, pitch);
    EXPECT_EQ(h.channel(0).triggerCountdown, 0x7FFFFFFF);
}

TEST(ProcessRow, AnUnusableInstrumentSilencesTheChannelUntilAUsableOne) {
    for (uint8_t unusable : {3, 6, 200}) {
        Harness h(RowModule({FirstTrackNote(0, 4, 0, 1), FirstTrackNote(1, 4, 0, unusable),
                             FirstTrackNote(2, 4, 0), FirstTrackNote(3, 4, 0, 1)}));
        ASSERT_TRUE(h.ok());
        h.Render(882 * 6);
        Channel &c = h.channel(0);
        h.Render(882 * 6);
        EXPECT_EQ(c.instrument, 0) << int(unusable);
        EXPECT_TRUE(NodeListIsEmpty(&c.voiceChain));
        EXPECT_EQ(c.active, 0); // the tap of an empty chain reports finished
        h.Render(882 * 6);      // a note without instrument does not start
        EXPECT_EQ(c.active, 0);
        const std::vector<int16_t> out = h.Render(882 * 6);
        EXPECT_EQ(c.instrument, 1);
        EXPECT_EQ(c.active, 1);
        EXPECT_NE(out[200], 0);
    }
}

TEST(ProcessRow, InstrumentDefaultsAreLimitedToTheirRanges) {
    for (const auto &[instrument, panning] : {std::pair{4, 128}, std::pair{5, -128}}) {
        Harness h(RowModule({FirstTrackNote(0, 4, 0, uint8_t(instrument))}));
        ASSERT_TRUE(h.ok());
        const std::vector<int16_t> out = h.Render(64);
        Channel &c = h.channel(0);
        EXPECT_EQ(c.volume, 64 * 6);
        EXPECT_EQ(c.panning, panning * 6);
        EXPECT_EQ(c.gainLeft, panning > 0 ? 0 : 16384);
        EXPECT_EQ(c.gainRight, panning > 0 ? 16384 : 0);
        const StereoDelay *delay = DelayOf(c);
        EXPECT_EQ(panning > 0 ? delay->delayLeft : delay->delayRight, 14);
        // Full scale on the near side: 8192 x 16384 >> 14, at gain 32768.
        EXPECT_EQ(out[panning > 0 ? 41 : 40], 4096);
    }
}

TEST(ProcessRow, ANoteDelayBuildsTheChainAtOnceAndStartsTheNoteLater) {
    CellSpec delayed = FirstTrackNote(0, 4, 0, 2);
    delayed.command1 = 14;
    delayed.parameter1 = 0xD3;
    Harness h(RowModule({delayed}));
    ASSERT_TRUE(h.ok());
    Channel &c = h.channel(0);
    h.Ticks(1);
    EXPECT_EQ(c.instrument, 2);
    EXPECT_EQ(c.active, 0);
    h.Ticks(2);
    EXPECT_EQ(c.active, 0);
    h.Ticks(1);
    EXPECT_EQ(c.active, 1);
    EXPECT_EQ(c.triggerCountdown, -1);
}

TEST(ProcessRow, ANoteDelayAtOrBeyondTheSpeedNeverStarts) {
    CellSpec delayed = FirstTrackNote(0, 4, 0, 2);
    delayed.command1 = 14;
    delayed.parameter1 = 0xD6;
    Harness h(RowModule({delayed}));
    ASSERT_TRUE(h.ok());
    h.FinishRow();
    h.Ticks(1);
    EXPECT_EQ(h.channel(0).active, 0);
}

TEST(ProcessRow, TheNoteStartsAtTheSampleOffsetInTheDirectionAsked) {
    const struct {
        std::vector<std::pair<uint8_t, uint8_t>> columns;
        int32_t position;  // of the sample source right after the note start
        int32_t direction; // 1 forwards, 2 backwards
    } cases[] = {
        {{{9, 0x10}, {9, 0x08}}, 6144, 1},         {{{9, 0x10}, {14, 0x71}}, 69632, 1},
        {{{14, 0x30}, {9, 0x01}}, 80000 - 256, 2}, // counted from the end
        {{{9, 0x01}, {14, 0x30}}, 80000 - 256, 2}, {{{14, 0x30}, {0, 0}}, 80000, 2},
        {{{14, 0x72}, {0, 0}}, 80000, 1}, // beyond the sample: at its end
    };
    for (const auto &k : cases) {
        CellSpec cell = FirstTrackNote(0, 4, 0, 2);
        cell.command1 = k.columns[0].first;
        cell.parameter1 = k.columns[0].second;
        cell.command2 = k.columns[1].first;
        cell.parameter2 = k.columns[1].second;
        ModuleSpec desc = RowModule({cell});
        desc.samples[1] = RampSample(80000, 0);
        Harness h(desc);
        ASSERT_TRUE(h.ok());
        h.Ticks(1);
        const SampleSource *source = SourceOf(h.channel(0));
        EXPECT_EQ(source->position, k.position) << int(k.columns[0].first);
        EXPECT_EQ(source->direction, k.direction) << int(k.columns[0].first);
        EXPECT_EQ(h.channel(0).sampleOffset, 0); // used up by the note start
    }
}

TEST(ProcessRow, ARetriggerStartsAgainFromTheFirstFrame) {
    CellSpec cell = FirstTrackNote(0, 4, 0, 2);
    cell.command1 = 9;
    cell.parameter1 = 0x02;
    cell.command2 = 14;
    cell.parameter2 = 0x92;
    Harness h(RowModule({cell}));
    ASSERT_TRUE(h.ok());
    h.Ticks(1);
    EXPECT_EQ(SourceOf(h.channel(0))->position, 512);
    h.Render(882 * 2 + 1); // the rest of tick 0, tick 1 and the retrigger at tick 2
    // One window pulled from frame 0 since the retrigger.
    EXPECT_EQ(SourceOf(h.channel(0))->position, 1016);
    EXPECT_EQ(h.channel(0).playBackwards, 0);
}

TEST(ProcessRow, EffectsRunAfterTheInstrumentDefaults) {
    CellSpec cell = FirstTrackNote(0, 4, 0, 2);
    cell.command1 = 12;
    cell.parameter1 = 0x10;
    cell.command2 = 8;
    cell.parameter2 = 0xC0;
    Harness h(RowModule({cell}));
    ASSERT_TRUE(h.ok());
    h.Ticks(1);
    EXPECT_EQ(h.channel(0).volume, 16 * 6);
    EXPECT_EQ(h.channel(0).panning, 64 * 6);
}

} // namespace
} // namespace playertest
