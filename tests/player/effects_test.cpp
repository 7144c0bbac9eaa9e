// Effect commands and their parameter memories, applied to a channel on tick 0.
#include "player_fixture.h"

#include <cstring>
#include <functional>

namespace playertest {
namespace {

// Applies effect commands straight to channel 0 of a two-channel module and reads back the fields
// they change, with no rendering in between. The constructor cleans the state once. Tests that try
// several commands either pass a table to Check, which cleans before each case, or call Clean
// themselves between steps.
class Effects : public ::testing::Test {
  protected:
    Effects() : h(BasicModule({Pattern(64)}, 2)) { Clean(); }
    Player *p() { return h.player.get(); }
    Channel &c() { return h.channel(0); }
    // Speed 6, volume 32, centre, pitch 384, nothing pending and no memory.
    void Clean() {
        // The constructor runs this before a test can assert that the module loaded, so a failed
        // load must not get as far as touching a channel.
        if (!h.ok()) return;
        Channel &ch = c();
        // Volume, panning and pitch are held multiplied by the speed of 6, so volume 32 is stored
        // as 192 and the largest, 64, as 384.
        ch.volume = 32 * 6;
        ch.panning = 0;
        ch.pitch = 384 * 6;
        ch.volumeSlide = ch.panningSlide = ch.pitchSlide = ch.portamentoStep = 0;
        ch.arpeggio[1] = ch.arpeggio[2] = 0;
        ch.vibratoSpeed = ch.vibratoDepth = 0;
        // The target is held without the factor of 6. It matches the pitch of 2304 set above, so a
        // clean channel already sits at its target.
        ch.portamentoTarget = 384;
        ch.sampleOffset = 0;
        ch.playBackwards = 0;
        ch.triggerCountdown = ch.cutCountdown = CountdownIdle;
        ch.retriggerInterval = 0;
        // A parameter of 0 falls back on these memories, so a value left by one case would change
        // the result of the next.
        ch.memVolumeSlide = ch.memPanningSlide = ch.memPortaUp = ch.memPortaDown = 0;
        ch.memTonePorta = ch.memTonePortaVolSlide = ch.memVibrato = ch.memVibratoVolSlide = 0;
        p()->memGlobalVolumeSlide = 0;
        p()->globalVolume = 64;
        p()->globalVolumeSlide = 0;
        // -1 stands for nothing pending. It cannot be 0, because 0 is a real result here: command
        // 13 with 0xA0 asks for row 0.
        p()->jumpOrder = p()->breakRow = p()->loopJump = -1;
        p()->patternDelay = 0;
    }
    using Read = std::function<int32_t(const Player &, const Channel &)>;
    // One row of a test table: the commands to apply, the field to look at afterwards and the
    // value it must hold. It needs at least one column, because the failure message reads the last
    // one.
    struct Case {
        std::vector<std::pair<uint8_t, uint8_t>> columns; // applied in order
        Read read;
        int32_t expected;
    };
    // Applies all columns of a case back to back on a clean channel and reads the field once at
    // the end, so slides from two columns show up as a sum.
    void Check(const std::vector<Case> &cases) {
        for (const Case &k : cases) {
            Clean();
            for (const auto &[command, parameter] : k.columns) {
                ApplyEffect(p(), &c(), command, parameter);
            }
            // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
            EXPECT_EQ(k.read(*p(), c()), k.expected)
                << "command " << int(k.columns.back().first) << " parameter 0x" << std::hex
                << int(k.columns.back().second);
        }
    }
    Harness h;
};

// These readers return the stored numbers, so expected values in the tables are in stored units: a
// volume of 64 reads as 384.
const auto Volume = [](const Player &, const Channel &c) { return c.volume; };
const auto VolumeSlide = [](const Player &, const Channel &c) { return int32_t(c.volumeSlide); };
const auto PanningSlide = [](const Player &, const Channel &c) { return int32_t(c.panningSlide); };
const auto PitchSlide = [](const Player &, const Channel &c) { return int32_t(c.pitchSlide); };
const auto PortaStep = [](const Player &, const Channel &c) { return int32_t(c.portamentoStep); };
const auto Panning = [](const Player &, const Channel &c) { return c.panning; };
const auto Pitch = [](const Player &, const Channel &c) { return c.pitch; };

// The high nibble slides up and the low one down, six units per step: 0x0F gives -15 * 6 = -90. An
// F beside another nonzero nibble makes the slide fine and stores the other nibble unscaled, so
// 0xF1 gives -1. 0xFF counts as fine up, and two nonzero nibbles without an F cancel to 0.
TEST_F(Effects, VolumeSlidesOrdinaryAndFine) {
    ASSERT_TRUE(h.ok());
    Check({
        {{{10, 0x0F}}, VolumeSlide, -90},
        {{{10, 0x20}}, VolumeSlide, 12},
        {{{10, 0xF1}}, VolumeSlide, -1},
        {{{10, 0x1F}}, VolumeSlide, 1},
        {{{10, 0xFF}}, VolumeSlide, 15},
        {{{10, 0x23}}, VolumeSlide, 0},
        {{{10, 0x02}, {10, 0x00}}, VolumeSlide, -24}, // 0 repeats the last parameter
        {{{10, 0xF2}, {10, 0x00}}, VolumeSlide, -4},  // also a fine one
        {{{10, 0x30}, {10, 0x20}}, VolumeSlide, 30},  // two columns add up
        {{{10, 0x00}}, VolumeSlide, 0},               // no memory yet
        {{{5, 0x04}}, VolumeSlide, -24},              // 5 and 6 slide the volume as well
        {{{6, 0x1F}}, VolumeSlide, 1},
        {{{10, 0x03}, {5, 0x00}}, VolumeSlide, -18}, // memories are separate
        {{{5, 0x03}, {5, 0x00}}, VolumeSlide, -36},
    });
}

// The whole byte is the distance, times 6, up to 0xEF, which gives 1434. From 0xF0 the low nibble
// alone is used, unscaled, so 0xF4 gives 4.
TEST_F(Effects, PortamentoUpAndDown) {
    ASSERT_TRUE(h.ok());
    Check({
        {{{1, 0x04}}, PitchSlide, 24},
        {{{1, 0xF4}}, PitchSlide, 4},
        {{{1, 0xEF}}, PitchSlide, 0xEF * 6},
        {{{1, 0xF4}, {1, 0x00}}, PitchSlide, 8},
        {{{1, 0x04}, {1, 0x00}}, PitchSlide, 48},
        {{{2, 0x04}}, PitchSlide, -24},
        {{{2, 0xF4}}, PitchSlide, -4},
        {{{2, 0x03}, {2, 0x00}}, PitchSlide, -36},
        {{{1, 0x03}, {2, 0x00}}, PitchSlide, 18}, // 2 has a memory of its own
    });
}

// The sign comes from comparing the target in stored units with the pitch: 400 * 6 = 2400 lies
// above 2304 and gives +30 for parameter 5, while 380 * 6 = 2280 gives -30. Steps from several
// columns add up, as in the last case, where 12 and 12 make 24.
TEST_F(Effects, TonePortamentoMovesTowardTheTarget) {
    ASSERT_TRUE(h.ok());
    Clean();
    c().portamentoTarget = 400;
    ApplyEffect(p(), &c(), 3, 0x05);
    EXPECT_EQ(c().portamentoStep, 30);
    Clean();
    c().portamentoTarget = 380;
    ApplyEffect(p(), &c(), 3, 0x05);
    EXPECT_EQ(c().portamentoStep, -30);
    // At the target the step is positive (and the slide lands on it at once).
    Clean();
    ApplyEffect(p(), &c(), 3, 0x05);
    EXPECT_EQ(c().portamentoStep, 30);
    // The memory of command 3 is what command 5 uses.
    Clean();
    c().portamentoTarget = 400;
    ApplyEffect(p(), &c(), 3, 0x07);
    // Cleared so that the 42 read next, 7 * 6, can only come from the memory and not from the
    // command before.
    c().portamentoStep = 0;
    ApplyEffect(p(), &c(), 3, 0x00);
    EXPECT_EQ(c().portamentoStep, 42);
    c().portamentoStep = 0;
    // The parameter of command 5 drives only the volume slide, here 2 * 6 = 12, and goes into a
    // memory of its own. The memory of command 3 must keep its 0x07.
    ApplyEffect(p(), &c(), 5, 0x20);
    EXPECT_EQ(c().portamentoStep, 42);
    EXPECT_EQ(c().volumeSlide, 12);
    EXPECT_EQ(c().memTonePortaVolSlide, 0x20);
    EXPECT_EQ(c().memTonePorta, 0x07);
    // Without a memory of command 3, command 5 has no portamento.
    Clean();
    c().portamentoTarget = 400;
    ApplyEffect(p(), &c(), 5, 0x01);
    EXPECT_EQ(c().portamentoStep, 0);
    EXPECT_EQ(c().volumeSlide, -6);
    // Command 5 with parameter 0 and no memory of its own still moves by the memory of 3.
    Check({{{{3, 0x02}, {5, 0x00}}, PortaStep, 24}});
}

TEST_F(Effects, VibratoAndItsMemory) {
    ASSERT_TRUE(h.ok());
    // The high nibble is the speed, taken as it is, and the low nibble the depth times 6, so 0x35
    // gives 3 and 30.
    ApplyEffect(p(), &c(), 4, 0x35);
    EXPECT_EQ(c().vibratoSpeed, 3);
    EXPECT_EQ(c().vibratoDepth, 30);
    c().vibratoSpeed = c().vibratoDepth = 0;
    ApplyEffect(p(), &c(), 4, 0x00);
    EXPECT_EQ(c().vibratoSpeed, 3);
    EXPECT_EQ(c().vibratoDepth, 30);
    c().vibratoSpeed = c().vibratoDepth = 0;
    // Command 6 takes its vibrato from the memory of command 4 and uses its own parameter for the
    // volume slide alone: -2 * 6 = -12.
    ApplyEffect(p(), &c(), 6, 0x02);
    EXPECT_EQ(c().vibratoSpeed, 3);
    EXPECT_EQ(c().vibratoDepth, 30);
    EXPECT_EQ(c().volumeSlide, -12);
    EXPECT_EQ(c().memVibratoVolSlide, 0x02);
    EXPECT_EQ(c().memVibrato, 0x35);
}

// Arpeggio notes count 8 * 6 = 48 units per semitone step of the nibble. Sample offsets add up:
// 0x10 gives 4096 and 0x08 another 2048. Volume 0x41 is above the maximum and leaves the clean
// value of 192 instead of clamping to 384. The break row is read as two decimal digits, so 0x25
// means 25, and a digit above 9 gives row 0.
TEST_F(Effects, ValuesSetDirectly) {
    ASSERT_TRUE(h.ok());
    const auto Arp1 = [](const Player &, const Channel &c) { return int32_t(c.arpeggio[1]); };
    const auto Arp2 = [](const Player &, const Channel &c) { return int32_t(c.arpeggio[2]); };
    const auto Offset = [](const Player &, const Channel &c) { return c.sampleOffset; };
    const auto Global = [](const Player &p, const Channel &) { return int32_t(p.globalVolume); };
    const auto Jump = [](const Player &p, const Channel &) { return p.jumpOrder; };
    const auto Break = [](const Player &p, const Channel &) { return p.breakRow; };
    Check({
        {{{0, 0x47}}, Arp1, 4 * 8 * 6},
        {{{0, 0x47}}, Arp2, 7 * 8 * 6},
        {{{8, 0x00}}, Panning, -768},
        {{{8, 0x80}}, Panning, 0},
        {{{8, 0xFF}}, Panning, 127 * 6},
        {{{9, 0x10}, {9, 0x08}}, Offset, 6144},
        {{{9, 0x10}, {14, 0x71}}, Offset, 69632},
        {{{11, 0x05}}, Jump, 5},
        {{{12, 0x40}}, Volume, 384},
        {{{12, 0x00}}, Volume, 0},
        {{{12, 0x41}}, Volume, 192},
        {{{13, 0x25}}, Break, 25},
        {{{13, 0x99}}, Break, 99},
        {{{13, 0xA0}}, Break, 0},
        {{{13, 0x1A}}, Break, 0},
        {{{16, 0x41}}, Global, 64},
        {{{16, 0x20}}, Global, 32},
    });
}

// The global slide is stored without the factor of 6, so 0x20 gives 2 there but 12 for panning.
// Nonzero nibbles on both sides give 0.
TEST_F(Effects, GlobalAndPanningSlidesHaveNoFineForm) {
    ASSERT_TRUE(h.ok());
    const auto GlobalSlide = [](const Player &p, const Channel &) {
        return int32_t(p.globalVolumeSlide);
    };
    Check({
        {{{17, 0x20}}, GlobalSlide, 2},
        {{{17, 0x03}}, GlobalSlide, -3},
        {{{17, 0x12}}, GlobalSlide, 0},
        {{{17, 0x04}, {17, 0x00}}, GlobalSlide, -8},
        {{{25, 0x20}}, PanningSlide, 12},
        {{{25, 0x03}}, PanningSlide, -18},
        {{{25, 0x12}}, PanningSlide, 0},
        {{{25, 0xF0}, {25, 0x00}}, PanningSlide, 180},
    });
}

// The high nibble of the parameter picks the action and the low one is its argument. Panning maps
// the argument as (n * 16 - 128) * 6, so 8 is the centre and 15 gives 672.
TEST_F(Effects, ExtendedCommandsActOnceOnTheStoredValues) {
    ASSERT_TRUE(h.ok());
    const auto Backwards = [](const Player &, const Channel &c) { return c.playBackwards; };
    const auto Active = [](const Player &, const Channel &c) { return c.active; };
    const auto Retrigger = [](const Player &, const Channel &c) { return c.retriggerInterval; };
    const auto Cut = [](const Player &, const Channel &c) { return c.cutCountdown; };
    const auto Trigger = [](const Player &, const Channel &c) { return c.triggerCountdown; };
    const auto Delay = [](const Player &p, const Channel &) { return p.patternDelay; };
    // Clean does not touch this field, so setting it once holds for the whole table.
    c().active = 1;
    Check({
        {{{14, 0x13}}, Pitch, 384 * 6 + 18},
        {{{14, 0x23}}, Pitch, 384 * 6 - 18},
        {{{14, 0xD0}, {14, 0x30}}, Backwards, 1}, // a note starts on this row
        {{{14, 0x3F}}, Backwards, 0},             // nothing to start
        {{{14, 0x7F}}, [](const Player &, const Channel &c) { return c.sampleOffset; }, 15 * 65536},
        {{{14, 0x80}}, Panning, -768},
        {{{14, 0x88}}, Panning, 0},
        {{{14, 0x8F}}, Panning, 112 * 6},
        {{{14, 0x93}}, Retrigger, 3},
        {{{14, 0xA4}}, Volume, 36 * 6},
        {{{14, 0xB4}}, Volume, 28 * 6},
        {{{14, 0xC2}}, Cut, 2},
        {{{14, 0xD3}}, Trigger, 3},
        {{{14, 0xE5}}, Delay, 5},
    });
    // Fine slides clamp on the side they move toward.
    Clean();
    // Fifteen fine steps are 90 units, so 5180 would reach 5270 and is held at 5184, which is 864
    // * 6. The lower limit tested next is 96 * 6 = 576.
    c().pitch = 5180;
    ApplyEffect(p(), &c(), 14, 0x1F);
    EXPECT_EQ(c().pitch, 5184);
    c().pitch = 580;
    ApplyEffect(p(), &c(), 14, 0x2F);
    EXPECT_EQ(c().pitch, 576);
    c().volume = 380;
    ApplyEffect(p(), &c(), 14, 0xAF);
    EXPECT_EQ(c().volume, 384);
    c().volume = 10;
    ApplyEffect(p(), &c(), 14, 0xBF);
    EXPECT_EQ(c().volume, 0);
    // Channel off only with argument 0.
    c().active = 1;
    ApplyEffect(p(), &c(), 14, 0x41);
    EXPECT_EQ(Active(*p(), c()), 1);
    ApplyEffect(p(), &c(), 14, 0x40);
    EXPECT_EQ(Active(*p(), c()), 0);
}

// Copies the raw bytes of a record, so the snapshot stays as it was when the record changes later.
std::vector<uint8_t> Bytes(const void *record, size_t size) {
    std::vector<uint8_t> bytes(size);
    std::memcpy(bytes.data(), record, size);
    return bytes;
}

TEST_F(Effects, CommandsWithoutActionChangeNothing) {
    ASSERT_TRUE(h.ok());
    std::vector<std::pair<uint8_t, uint8_t>> idle = {{7, 0x12},  {15, 0x06}, {15, 0x00},
                                                     {14, 0x00}, {14, 0x05}, {14, 0x5F},
                                                     {14, 0xF3}, {31, 0x02}};
    // The ranges leave out 25 and 31 to 35, which do act: the panning slide and the echo commands.
    for (int command = 18; command <= 24; ++command)
        idle.push_back({uint8_t(command), 0x33});
    for (int command = 26; command <= 30; ++command)
        idle.push_back({uint8_t(command), 0x33});
    // The counter is an int because a uint8_t could never exceed 255 and the loop would not end.
    for (int command = 36; command <= 255; ++command)
        idle.push_back({uint8_t(command), 0x44});
    for (const auto &[command, parameter] : idle) {
        // Must come before the snapshots, or the reset itself would show up as a change made by
        // the command.
        Clean();
        // Byte images of both records: every field, padding unchanged either way.
        const std::vector<uint8_t> channelBefore = Bytes(&c(), sizeof(Channel));
        const std::vector<uint8_t> playerBefore = Bytes(p(), sizeof(Player));
        ApplyEffect(p(), &c(), command, parameter);
        EXPECT_EQ(Bytes(&c(), sizeof(Channel)), channelBefore)
            << int(command) << " " << int(parameter);
        EXPECT_EQ(Bytes(p(), sizeof(Player)), playerBefore)
            << int(command) << " " << int(parameter);
    }
}

// Argument 0 marks the loop start and argument n asks for n jumps back to it. The first arrival
// loads the count, each later one lowers it, and when it reaches 0 no jump is requested and the
// start returns to order 0, row 0.
TEST_F(Effects, PatternLoopCountsItsPasses) {
    ASSERT_TRUE(h.ok());
    p()->order = 2;
    p()->row = 4;
    ApplyExtendedEffect(p(), &c(), 0x60);
    EXPECT_EQ(p()->loopOrder, 2);
    EXPECT_EQ(p()->loopRow, 4);
    p()->row = 8;
    ApplyExtendedEffect(p(), &c(), 0x62); // first arrival
    EXPECT_EQ(p()->loopCount, 2);
    EXPECT_EQ(p()->loopJump, 0);
    // No row change runs between these calls, so the request is taken back by hand. Otherwise the
    // next check would pass on the old value.
    p()->loopJump = -1;
    // The row is 8 by now, so a start marked again would show as loopRow 8 instead of 4.
    ApplyExtendedEffect(p(), &c(), 0x60); // a loop start while the loop runs: nothing
    EXPECT_EQ(p()->loopRow, 4);
    ApplyExtendedEffect(p(), &c(), 0x62);
    EXPECT_EQ(p()->loopCount, 1);
    EXPECT_EQ(p()->loopJump, 0);
    p()->loopJump = -1;
    ApplyExtendedEffect(p(), &c(), 0x62); // the last pass
    EXPECT_EQ(p()->loopCount, 0);
    EXPECT_EQ(p()->loopJump, -1);
    EXPECT_EQ(p()->loopOrder, 0);
    EXPECT_EQ(p()->loopRow, 0);
}

} // namespace
} // namespace playertest
