// Writes heavy.dbm for the player page's test: 64 tracks, every one with the echo on and a
// looped note sounding on every row, so that each 4096-frame block costs the engine about as
// much as a module can (the page has to play it without running short of frames).
//
//   page_heavy_module FILE
#include "tests/support/dbm_writer.h"

#include <cstdio>

namespace {

constexpr int kTracks = 64;
constexpr int kRows = 64;
constexpr int kSampleFrames = 2000;

dbmtest::Bytes HeavyModule() {
    using namespace dbmtest;
    ModuleSpec desc;
    desc.name = "Sixty-four tracks with echo";
    desc.trackCount = kTracks;
    desc.songs = {SongSpec{"heavy", {0, 0, 0, 0, 0, 0}, {}}};
    InstrumentSpec instrument;
    instrument.name = "looped saw";
    instrument.loopStart = 0;
    instrument.loopLength = kSampleFrames;
    instrument.flags = 1; // forward loop
    desc.instruments = {instrument};
    SampleSpec sample;
    sample.flags = 2;
    for (int i = 0; i < kSampleFrames; ++i)
        sample.frames.push_back(-8000 + (i * 16000) / kSampleFrames);
    desc.samples = {sample};
    PatternSpec pattern;
    pattern.rowCount = kRows;
    // A new note on every track every row (octaves 2 to 5 spread over the tracks), so every
    // voice sounds all the time.
    for (int row = 0; row < kRows; ++row) {
        for (int track = 0; track < kTracks; ++track) {
            pattern.cells.push_back(NoteAt(uint16_t(row), uint8_t(track), uint8_t(2 + track % 4),
                                           uint8_t((row + track) % 12), 1));
        }
    }
    desc.patterns = {pattern};
    DspeSpec echo;
    echo.mask.assign(kTracks, 0); // 0: the echo on
    desc.dspe = echo;
    return BuildModule(desc);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: page_heavy_module FILE\n");
        return 2;
    }
    const dbmtest::Bytes bytes = HeavyModule();
    FILE *file = std::fopen(argv[1], "wb");
    if (file == nullptr) return 1;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written ? 0 : 1;
}
