#include "fuzz/seed_corpus.h"

#include "fuzz/library_input.h"
#include "fuzz/player_input.h"
#include "tests/support/dbm_writer.h"

namespace dbmfuzz {

namespace {

using dbmtest::Bytes;
using dbmtest::CellSpec;
using dbmtest::ChunkKind;
using dbmtest::ChunkRef;
using dbmtest::EnvelopeSpec;
using dbmtest::ModuleSpec;
using dbmtest::NoteAt;
using dbmtest::PatternSpec;

std::vector<int32_t> Wave(size_t frames, int32_t scale) {
    std::vector<int32_t> out(frames);
    for (size_t i = 0; i < frames; ++i)
        out[i] = static_cast<int32_t>((i * 37) % 64) * scale - 32 * scale;
    return out;
}

CellSpec Effect(uint16_t row, uint8_t track, uint8_t command, uint8_t parameter) {
    return NoteAt(row, track, 0, 0, 0, command, parameter);
}

EnvelopeSpec VolumeEnvelope(uint16_t instrument) {
    EnvelopeSpec e;
    e.instrument = instrument;
    e.flags = 0x0F; // enabled, sustain A, loop, sustain B
    e.lastPoint = 5;
    e.sustainA = 1;
    e.loopStart = 2;
    e.loopEnd = 4;
    e.sustainB = 5;
    const int16_t values[6] = {0, 64, 40, 20, 50, 0};
    for (int p = 0; p < 6; ++p)
        e.points[p] = {static_cast<uint16_t>(p * 6), values[p]};
    return e;
}

EnvelopeSpec PanningEnvelope(uint16_t instrument, bool version2) {
    EnvelopeSpec e;
    e.instrument = instrument;
    e.flags = 0x05; // enabled, loop
    e.lastPoint = 3;
    e.loopStart = 0;
    e.loopEnd = 3;
    const int16_t v3[4] = {-128, 128, 0, -64};
    const int16_t v2[4] = {0, 64, 32, 16};
    for (int p = 0; p < 4; ++p)
        e.points[p] = {static_cast<uint16_t>(p * 4), version2 ? v2[p] : v3[p]};
    return e;
}

// A module with every chunk kind, three songs, six instruments over five samples of every
// width, envelopes of both kinds, echo on some tracks, and every effect command in its
// patterns: commands 0 to 35 with a few parameters, all sub-commands of 14, the echo switches.
ModuleSpec EveryChunkModule() {
    ModuleSpec desc;
    desc.name = "every chunk";
    desc.revisionBcd = 0x12;
    desc.trackCount = 8;
    desc.songs = {{"one", {0, 1, 2, 3}, {}}, {"two", {2, 1}, {}}, {"three", {3}, {}}};
    desc.samples = {{1, Wave(32, 1), {}},
                    {2, Wave(48, 512), {}},
                    {4, Wave(40, 1 << 24), {}},
                    {2, {}, {}},
                    {2, Wave(200, 700), {}}};
    desc.instruments = {
        {"fwd", 1, 64, 8363, 8, 16, 0, 1},     {"pingpong", 2, 48, 44100, 4, 40, -60, 2},
        {"wide", 3, 64, 192000, 0, 40, 90, 3}, {"empty", 4, 30, 2000, 0, 0, 0, 0},
        {"first", 0, 64, 22050, 0, 0, 0, 0},   {"long", 5, 20, 11025, 100, 100, 0, 1}};
    PatternSpec commands;
    commands.rowCount = 40;
    for (uint8_t c = 0; c < 36; ++c) {
        const uint16_t row = c;
        commands.cells.push_back(NoteAt(row, static_cast<uint8_t>(c % 8), 4, c % 12,
                                        static_cast<uint8_t>(1 + c % 6), c, 0x23, c, 0xF2));
    }
    commands.cells.push_back(NoteAt(36, 0, 5, 15, 0));         // key-off
    commands.cells.push_back(NoteAt(37, 1, 3, 7, 1, 3, 0x10)); // tone portamento target
    PatternSpec extended;
    extended.rowCount = 32;
    for (uint8_t sub = 0; sub < 16; ++sub) {
        extended.cells.push_back(NoteAt(static_cast<uint16_t>(2 * sub),
                                        static_cast<uint8_t>(sub % 8), 4, 0, 2, 14,
                                        static_cast<uint8_t>(sub << 4 | 2)));
        extended.cells.push_back(Effect(static_cast<uint16_t>(2 * sub + 1),
                                        static_cast<uint8_t>((sub + 3) % 8), 14,
                                        static_cast<uint8_t>(sub << 4)));
    }
    PatternSpec echo;
    echo.rowCount = 16;
    const uint8_t switches[] = {0x00, 0x10, 0x20, 0x01, 0x11, 0x21, 0x02, 0x30};
    for (uint8_t i = 0; i < 8; ++i)
        echo.cells.push_back(
            NoteAt(i, i, 4, i, 1, 31, switches[i], 32 + i % 4, static_cast<uint8_t>(i * 37)));
    echo.cells.push_back(Effect(9, 2, 31, 0x20));
    echo.cells.push_back(Effect(10, 2, 33, 200));
    echo.cells.push_back(Effect(11, 2, 34, 0));
    PatternSpec flow;
    flow.rowCount = 12;
    flow.cells = {NoteAt(0, 0, 4, 0, 1, 14, 0x60), NoteAt(1, 1, 4, 4, 2, 15, 0x03, 15, 0xA0),
                  Effect(2, 2, 14, 0xE2),          Effect(3, 3, 14, 0x62),
                  Effect(4, 4, 13, 0x05),          Effect(5, 5, 11, 0x01),
                  Effect(6, 6, 13, 0x99),          Effect(11, 7, 15, 0x00)};
    desc.patterns = {commands, extended, echo, flow};
    dbmtest::EnvelopeChunkSpec volume;
    volume.envelopes = {VolumeEnvelope(1), VolumeEnvelope(2)};
    volume.envelopes[1].flags = 0; // disabled, with points still in the record
    desc.volumeEnvelopes = volume;
    dbmtest::EnvelopeChunkSpec panning;
    panning.envelopes = {PanningEnvelope(1, false), PanningEnvelope(6, false)};
    desc.panningEnvelopes = panning;
    dbmtest::DspeSpec dspe;
    dspe.mask = {0, 1, 0, 255, 1, 1, 0, 1};
    dspe.delay = 40;
    dspe.feedback = 90;
    dspe.mix = 100;
    dspe.cross = 30;
    desc.dspe = dspe;
    desc.extraChunks = {{"XTRA", Bytes(700, 0x42), {}}, {"CMNT", Bytes(3, 1), {}}};
    return desc;
}

ModuleSpec Version2Module() {
    ModuleSpec desc = dbmtest::MakeSimpleModule();
    desc.version = 2;
    desc.revisionBcd = 0x21;
    dbmtest::EnvelopeChunkSpec panning;
    panning.envelopes = {PanningEnvelope(1, true)};
    desc.panningEnvelopes = panning;
    dbmtest::EnvelopeChunkSpec volume;
    volume.envelopes = {VolumeEnvelope(1)};
    desc.volumeEnvelopes = volume;
    return desc;
}

// Chunks out of the usual order, repeated chunks, unknown chunks and an INFO with spare bytes.
Bytes ReorderedModule() {
    ModuleSpec desc = dbmtest::MakeSimpleModule();
    desc.extraChunks = {{"INFO", dbmtest::InfoContent(1, 1, 1, 1, 4), {}},
                        {"ZZZZ", Bytes(1000, 7), {}}};
    desc.extraChunks[0].content.push_back(0xEE);
    desc.extraChunks[0].content.push_back(0xFF);
    desc.order = {{ChunkKind::Extra, 0}, {ChunkKind::Smpl, 0}, {ChunkKind::Extra, 1},
                  {ChunkKind::Patt, 0},  {ChunkKind::Inst, 0}, {ChunkKind::Song, 0},
                  {ChunkKind::Song, 0},  {ChunkKind::Name, 0}};
    return dbmtest::BuildModule(desc);
}

// Every track of the widest module plays the highest note of the fastest instrument.
ModuleSpec WideModule() {
    ModuleSpec desc = dbmtest::MakeSimpleModule();
    desc.trackCount = 254;
    desc.instruments[0].c3Frequency = 192000;
    PatternSpec pattern;
    pattern.rowCount = 2;
    for (uint8_t t = 0; t < 254; ++t)
        pattern.cells.push_back(NoteAt(0, t, 8, 11, 1, 15, 0x01));
    desc.patterns = {pattern};
    desc.dspe = dbmtest::DspeSpec{std::vector<uint8_t>(254, 0), {}, 64, 128, 128, 255};
    return desc;
}

Bytes Truncated(const Bytes &bytes, size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// The player header most seeds share: 4 tracks at 44100 Hz with both envelope kinds, echo
// on tracks 0 and 2, every loop type, 8 rows, 2 patterns in 3 orders.
PlayerInputBuilder PlayerHeader() {
    PlayerInputBuilder b;
    b.Set(InTracks, 1)
        .Set(InFrequency, 0)
        .Set(InModuleFlags, ModuleVolumeEnvelopes | ModulePanningEnvelopes | ModuleDspe)
        .Set(InLoopTypes, 0b01100110)
        .Set(InAmplification, 16)
        .Set(InRows, 7)
        .Set(InPatterns, 1 | (2 << 2))
        .Set(InEchoMask, 0b11111010)
        .Set(InEchoDelay, 64)
        .Set(InEchoFeedback, 128)
        .Set(InEchoMix, 128)
        .Set(InEchoCross, 255)
        .Set(InRenderPlan, 0x51);
    // Volume envelope: enabled with sustain A at 1, loop 2..3, sustain B at 4.
    const uint8_t volume[kEnvelopeShapeSize] = {0x0F, 4, 1,  2, 3,  4, 0, 0, 2, 64, 4,
                                                30,   6, 50, 9, 10, 0, 0, 0, 0, 0,  0};
    const uint8_t panning[kEnvelopeShapeSize] = {0x05, 3, 0,  0, 3, 0, 0, 0, 1, 255, 2,
                                                 128,  4, 64, 0, 0, 0, 0, 0, 0, 0,   0};
    for (size_t i = 0; i < kEnvelopeShapeSize; ++i) {
        b.Set(kEnvelopeOffset + i, volume[i]);
        b.Set(kEnvelopeOffset + kEnvelopeShapeSize + i, panning[i]);
    }
    b.Set(kOrdersOffset, 0).Set(kOrdersOffset + 1, 1).Set(kOrdersOffset + 2, 0);
    return b;
}

// Eight rows of four tracks at speed 2 in which one command appears with a spread of
// parameters, next to notes of every instrument, a key-off and a tone portamento.
std::vector<uint8_t> CommandSeed(uint8_t command) {
    PlayerInputBuilder b = PlayerHeader();
    const uint8_t parameters[] = {0x00, 0x01, 0x0F, 0xF1, 0x10, 0xFF, 0x33, 0x80,
                                  0x40, 0x9F, 0xA3, 0x20, 0x08, 0xE4, 0x05, 0x61};
    for (int row = 0; row < 8; ++row) {
        for (int track = 0; track < 4; ++track) {
            const uint8_t parameter = parameters[(row * 4 + track) % 16];
            if (row == 0 && track == 3)
                b.Cell(9, 4, 4, command, parameter, 15, 2); // speed 2: every row is heard
            else if (row == 0)
                b.Cell(static_cast<uint8_t>(track * 3), 4, static_cast<uint8_t>(1 + track), command,
                       parameter);
            else if (row == 5 && track == 0)
                b.Cell(12, 4, 0, command, parameter); // key-off
            else if (row == 6 && track == 1)
                b.Cell(0, 5, 2, 3, 0x20, command, parameter);
            else
                b.Cell(0, 0, 0, command, parameter);
        }
    }
    return b.bytes;
}

// A script that makes every call of the library scenario at least once, with refusals among
// them: renders of every size class, exact seeks to the start, ahead, back, to the end and
// past it, settings of each kind, row starts, cells, peaks, scans and song lengths.
LibraryInputBuilder LibraryTour() {
    LibraryInputBuilder b;
    b.Call(OpRender, 7).Call(OpRender, 1).Call(OpRowStarts, 3).Call(OpCells, 0, 0, 0);
    b.Call(OpCells, 255, 255, 255).Call(OpMetering, 1).Call(OpRender, 8).Call(OpMetering, 1);
    b.Call(OpMute, 2, 1).Call(OpExactSeek, 0).Call(OpRender, 3).Call(OpExactSeek, 2, 0, 200);
    b.Call(OpLength, 10, 100).Call(OpScan).Call(OpExactSeek, 3).Call(OpSeekFrame, 4, 0, 1);
    b.Call(OpRender, 9).Call(OpRender, 9).Call(OpExactSeek, 1, 1, 0).Call(OpSongLengths);
    b.Call(OpLength, 0).Call(OpTail, 25).Call(OpFade, 10).Call(OpScan).Call(OpExactSeek, 5, 0, 3);
    b.Call(OpExactSeek, 3).Call(OpRender, 2).Call(OpSeekFrame, 4).Call(OpPasses, 2);
    b.Call(OpSelectSong, 1)
        .Call(OpAmplification, 10)
        .Call(OpPlayMode, 1)
        .Call(OpExactSeek, 7, 0, 9);
    b.Call(OpPlayMode, 2).Call(OpLength, 3, 200).Call(OpRender, 9).Call(OpPlayMode, 0);
    b.Call(OpSeekOrder, 1, 2).Call(OpRender, 5).Call(OpRowStarts, 0).Call(OpSelectSong, 0);
    // Refusals: track -1, 100 dB, mode 3, no passes, negative fade and tail, length -2, a
    // negative frame, the song after the last, the order after the last.
    b.Call(OpMute, 0).Call(OpAmplification, 100).Call(OpPlayMode, 3).Call(OpPasses, 0);
    b.Call(OpFade, 1, 255).Call(OpTail, 1, 255).Call(OpLength, 255).Call(OpSeekFrame, 6);
    b.Call(OpSelectSong, 255).Call(OpSeekOrder, 255).Call(OpScan).Call(OpRender, 9);
    return b;
}

} // namespace

std::vector<Seed> ModuleSeeds() {
    std::vector<Seed> seeds;
    seeds.push_back({"simple.dbm", dbmtest::BuildModule(dbmtest::MakeSimpleModule())});
    const Bytes every = dbmtest::BuildModule(EveryChunkModule());
    seeds.push_back({"every_chunk.dbm", every});
    seeds.push_back({"version2.dbm", dbmtest::BuildModule(Version2Module())});
    seeds.push_back({"reordered.dbm", ReorderedModule()});
    seeds.push_back({"wide.dbm", dbmtest::BuildModule(WideModule())});
    seeds.push_back({"every_chunk_third.dbm", Truncated(every, every.size() / 3)});
    seeds.push_back({"every_chunk_short.dbm", Truncated(every, every.size() - 1)});
    ModuleSpec badMagic = dbmtest::MakeSimpleModule();
    badMagic.magic = "DBM1";
    seeds.push_back({"bad_magic.dbm", dbmtest::BuildModule(badMagic)});
    ModuleSpec badTracks = dbmtest::MakeSimpleModule();
    badTracks.trackCount = 3;
    seeds.push_back({"bad_tracks.dbm", dbmtest::BuildModule(badTracks)});
    ModuleSpec badTrackByte = dbmtest::MakeSimpleModule();
    badTrackByte.patterns[0].rawPacked = Bytes{5, 0x01, 0x31, 0};
    seeds.push_back({"bad_track_byte.dbm", dbmtest::BuildModule(badTrackByte)});
    return seeds;
}

std::vector<Seed> PlayerSeeds() {
    std::vector<Seed> seeds;
    for (uint8_t command = 0; command < 36; ++command)
        seeds.push_back({"command_" + std::to_string(command) + ".bin", CommandSeed(command)});

    // Every sub-command of command 14, each with two arguments.
    PlayerInputBuilder extended = PlayerHeader();
    extended.Set(InRows, 15);
    for (int sub = 0; sub < 16; ++sub) {
        extended.Cell(static_cast<uint8_t>(sub % 12), 4, static_cast<uint8_t>(1 + sub % 5), 14,
                      static_cast<uint8_t>(sub << 4 | 3), 14, static_cast<uint8_t>(sub << 4));
        extended.EmptyCells(3);
    }
    seeds.push_back({"extended.bin", extended.bytes});

    // Echo switching and echo parameters on every track.
    PlayerInputBuilder echo = PlayerHeader();
    const uint8_t switches[] = {0x00, 0x10, 0x20, 0x01, 0x11, 0x21, 0x02, 0x30};
    for (int row = 0; row < 8; ++row)
        for (int track = 0; track < 4; ++track)
            echo.Cell(static_cast<uint8_t>(row), row == 0 ? 4 : 0, 1, 31,
                      switches[(row + track) % 8], static_cast<uint8_t>(32 + track),
                      static_cast<uint8_t>(row * 31));
    seeds.push_back({"echo.bin", echo.bytes});

    // High notes with arpeggio and vibrato at the lowest and highest mix frequencies.
    for (uint8_t frequency : {uint8_t{1}, uint8_t{4}}) {
        PlayerInputBuilder high = PlayerHeader();
        high.Set(InFrequency, frequency).Set(InRenderPlan, 0x02);
        for (int track = 0; track < 4; ++track)
            high.Cell(11, 8, 3, 0, 0xFF, 4, 0xFF);
        for (int track = 0; track < 4; ++track)
            high.Cell(11, 15, 3, 0, 0xCC, 4, 0xF8);
        for (int track = 0; track < 4; ++track)
            high.Cell(0, 1, 1, 4, 0x8F, 2, 0xFF);
        seeds.push_back({"high_notes_" + std::to_string(frequency) + ".bin", high.bytes});
    }

    // Speed and tempo extremes, a stop, and the stopped state that follows.
    PlayerInputBuilder timing = PlayerHeader();
    timing.Cell(0, 4, 1, 15, 0x01, 15, 0xFF).EmptyCells(3);
    timing.Cell(0, 4, 2, 15, 0x1F, 15, 0x20).EmptyCells(3);
    timing.Cell(0, 0, 0, 14, 0xEF, 15, 0x00).EmptyCells(3);
    seeds.push_back({"timing.bin", timing.bytes});

    // Each event between render calls, in a module with two songs and several orders.
    for (uint8_t event = 1; event < 8; ++event) {
        PlayerInputBuilder b = PlayerHeader();
        b.Set(InModuleFlags, ModuleVolumeEnvelopes | ModuleDspe | ModuleSecondSong |
                                 ModuleWildDefaults | (event == 2 ? ModuleMuted : 0))
            .Set(InEvent, static_cast<uint8_t>(event | (1 << 3)))
            .Set(InEventArgument, 0x13)
            .Set(InPlayMode, event == 3 ? 200 : 0);
        for (int track = 0; track < 4; ++track)
            b.Cell(0, 4, 5, 15, 0x02);
        for (int track = 0; track < 4; ++track)
            b.Cell(12, 4, 0, 10, 0x0F);
        seeds.push_back({"event_" + std::to_string(event) + ".bin", b.bytes});
    }

    // Saves and restores between render calls at each period, on the echo seed and on a song
    // that wraps with the stop at the wrap.
    for (uint8_t plan = 1; plan < 4; ++plan) {
        PlayerInputBuilder snapshots = echo;
        snapshots.Set(InEvent, static_cast<uint8_t>(plan << 6 | 7 << 3));
        seeds.push_back({"snapshot_echo_" + std::to_string(plan) + ".bin", snapshots.bytes});
        PlayerInputBuilder wrapping = PlayerHeader();
        wrapping.Set(InModuleFlags, ModuleVolumeEnvelopes | ModuleDspe | ModuleWrapStops)
            .Set(InRows, 3)
            .Set(InEvent, static_cast<uint8_t>(plan << 6 | 7 << 3));
        for (int track = 0; track < 4; ++track)
            wrapping.Cell(static_cast<uint8_t>(track * 2), 4, 1, 15, 0x01);
        seeds.push_back({"snapshot_wrap_" + std::to_string(plan) + ".bin", wrapping.bytes});
    }

    // Backwards play (E3x with a note) from sample offsets, on forward loops and on samples
    // without loop that run out at their start.
    for (uint8_t loops : {uint8_t{0b00010101}, uint8_t{0b00000001}}) {
        PlayerInputBuilder backwards = PlayerHeader();
        backwards.Set(InLoopTypes, loops);
        const uint8_t instruments[4] = {1, 2, 3, 5};
        for (int row = 0; row < 4; ++row)
            for (uint8_t instrument : instruments)
                backwards.Cell(static_cast<uint8_t>(row * 2), 4, instrument, 14, 0x30, 9,
                               static_cast<uint8_t>(row * 2));
        seeds.push_back({"backwards_" + std::to_string(loops) + ".bin", backwards.bytes});
    }

    // Version 2 panning envelopes and falling envelope positions.
    PlayerInputBuilder version2 = PlayerHeader();
    version2.Set(InModuleFlags, ModuleVersion2 | ModuleVolumeEnvelopes | ModulePanningEnvelopes)
        .Set(kEnvelopeOffset + 1, 20)
        .Set(kEnvelopeOffset + 8, 0);
    for (int track = 0; track < 4; ++track)
        version2.Cell(0, 4, 1, 0, 0);
    for (int track = 0; track < 4; ++track)
        version2.Cell(12, 4, 0, 0, 0);
    seeds.push_back({"version2.bin", version2.bytes});
    return seeds;
}

std::vector<Seed> LibrarySeeds() {
    std::vector<Seed> seeds;
    const LibraryInputBuilder tour = LibraryTour();
    // Player inputs: jumps, breaks, loops, stops and echo, at several rates.
    uint8_t rate = 0;
    for (const Seed &player : PlayerSeeds()) {
        const std::string &name = player.name;
        if (name.rfind("command_", 0) == 0 && name != "command_11.bin" &&
            name != "command_13.bin" && name != "command_14.bin" && name != "command_15.bin")
            continue;
        const uint8_t flags = static_cast<uint8_t>((rate++ % 8) << 4);
        seeds.push_back({"tour_" + name, tour.Build(flags, player.bytes)});
    }
    // Files as they are, loaded a byte at a time and with a read failing half-way.
    for (const Seed &module : ModuleSeeds())
        seeds.push_back(
            {"file_" + module.name,
             tour.Build(LibraryRawFile | LibraryByteReads | LibraryFailingReads, module.bytes)});
    return seeds;
}

} // namespace dbmfuzz
