// Writes what the web tests check the WebAssembly library against: the golden modules and the
// demo module as files, and manifest.json listing renders made with the native library, each
// with its settings (file, song, rate, play mode, length, amplification), its frames and the
// SHA-256 of its samples (16-bit little-endian interleaved stereo). Renders marked "seeks" are
// also sought through by the tests. For the views, "view" holds what the native library tells
// of the demo: the row starts of its first blocks, each track's peak per block, and the first
// rows of its first pattern in tracker notation. The folder is made when it is missing.
//
//   write_web_fixtures FOLDER DEMO_MODULE
#include "lib/dbmod.h"
#include "tests/support/golden_modules.h"
#include "tests/support/sha256.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool WriteFile(const std::string &path, const void *data, size_t size) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// One render of the manifest.
struct Render {
    std::string name;
    std::string file;
    int song = 0;
    uint32_t rate = 44100;
    std::string mode;            // "once" or "raw", as dbmod.js names the play modes
    int64_t length = -1;         // frames set with dbmod_set_length, -1 none
    bool defaultAmplification{}; // the player's own; else 16 dB
    bool seeks = false;          // the tests seek through it
};

// The render's samples with the native library, or empty when the module or player fails.
std::vector<int16_t> RenderNative(const std::vector<uint8_t> &bytes, const Render &render) {
    int error = 0;
    dbmod_module *module = dbmod_load_memory(bytes.data(), bytes.size(), &error);
    if (module == nullptr) return {};
    std::vector<int16_t> samples;
    dbmod_player *player = dbmod_player_create(module, render.rate, &error);
    if (player != nullptr) {
        if (!render.defaultAmplification) dbmod_set_amplification(player, 16);
        dbmod_set_play_mode(player, render.mode == "raw" ? DBMOD_PLAY_RAW : DBMOD_PLAY_ONCE);
        if (render.length >= 0) dbmod_set_length(player, render.length);
        dbmod_select_song(player, render.song);
        std::vector<int16_t> block(2 * DBMOD_BLOCK_FRAMES);
        for (;;) {
            const size_t got = dbmod_render_s16(player, block.data(), DBMOD_BLOCK_FRAMES);
            if (got == 0) break;
            samples.insert(samples.end(), block.begin(), block.begin() + ptrdiff_t(2 * got));
        }
        dbmod_player_free(player);
    }
    dbmod_module_free(module);
    return samples;
}

// "view": for the demo's first ViewBlocks blocks at 44100 Hz with the player's own settings and
// metering on, the row starts ([frame, order, pattern, row]) and each track's peak per block;
// and the first ViewRows rows of pattern 0 in tracker notation, one string per track.
constexpr int ViewBlocks = 8;
constexpr int ViewRows = 8;

std::string ViewJson(const std::vector<uint8_t> &bytes) {
    int error = 0;
    dbmod_module *module = dbmod_load_memory(bytes.data(), bytes.size(), &error);
    if (module == nullptr) return "null";
    dbmod_player *player = dbmod_player_create(module, 44100, &error);
    if (player == nullptr) {
        dbmod_module_free(module);
        return "null";
    }
    dbmod_set_metering(player, 1);
    const int tracks = dbmod_track_count(module);
    std::string rows = "[";
    std::string peaks = "[";
    std::vector<int16_t> block(2 * DBMOD_BLOCK_FRAMES);
    for (int b = 0; b < ViewBlocks; b++) {
        dbmod_render_s16(player, block.data(), DBMOD_BLOCK_FRAMES);
        std::vector<dbmod_row_start> starts(64);
        const int count = dbmod_row_starts(player, starts.data(), int(starts.size()));
        for (int i = 0; i < count && i < int(starts.size()); i++) {
            rows += rows.size() > 1 ? ", [" : "[";
            rows += std::to_string(starts[size_t(i)].frame);
            rows += ", ";
            rows += std::to_string(starts[size_t(i)].order);
            rows += ", ";
            rows += std::to_string(starts[size_t(i)].pattern);
            rows += ", ";
            rows += std::to_string(starts[size_t(i)].row);
            rows += "]";
        }
        peaks += b == 0 ? "[" : ", [";
        for (int t = 0; t < tracks; t++) {
            if (t > 0) peaks += ", ";
            peaks += std::to_string(dbmod_track_peak(player, t));
        }
        peaks += "]";
    }
    std::string cells = "[";
    for (int row = 0; row < ViewRows; row++) {
        cells += row == 0 ? "[" : ", [";
        for (int t = 0; t < tracks; t++) {
            dbmod_cell cell = {};
            dbmod_get_cell(module, 0, row, t, &cell);
            char text[DBMOD_CELL_TEXT];
            dbmod_format_cell(&cell, text, sizeof text);
            cells += t == 0 ? "\"" : ", \"";
            cells += text;
            cells += "\"";
        }
        cells += "]";
    }
    dbmod_player_free(player);
    dbmod_module_free(module);
    std::string view = "{\"file\": \"demo.dbm\", \"blocks\": ";
    view += std::to_string(ViewBlocks);
    view += ", \"rowStarts\": ";
    view += rows;
    view += "], \"peaks\": ";
    view += peaks;
    view += "], \"cells\": ";
    view += cells;
    view += "]}";
    return view;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_web_fixtures FOLDER DEMO_MODULE\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::error_code failure;
    std::filesystem::create_directories(folder, failure);

    // The files: the golden modules by the first word of their case's name, and the demo.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    std::vector<Render> renders;
    for (const dbmtest::GoldenCase &golden : dbmtest::GoldenCases()) {
        const std::string file = golden.name.substr(0, golden.name.find(' ')) + ".dbm";
        if (files.empty() || files.back().first != file) {
            files.emplace_back(file, dbmtest::BuildModule(golden.desc));
        }
        // The golden case itself: its frames as the engine renders them, at 16 dB.
        renders.push_back({golden.name, file, int(golden.song), 44100, "raw",
                           int64_t(golden.frames), false, false});
        // The song played once with the player's own settings, at another rate.
        renders.push_back({golden.name + " once", file, int(golden.song), 48000, "once", -1, true,
                           golden.song == 0});
    }
    std::ifstream demo(argv[2], std::ios::binary);
    files.emplace_back("demo.dbm", std::vector<uint8_t>(std::istreambuf_iterator<char>(demo), {}));
    renders.push_back({"demo once", "demo.dbm", 0, 44100, "once", -1, true, true});

    for (const auto &[file, bytes] : files) {
        std::string path = folder;
        path += "/";
        path += file;
        if (bytes.empty() || !WriteFile(path, bytes.data(), bytes.size())) {
            std::fprintf(stderr, "write_web_fixtures: cannot write %s/%s\n", folder.c_str(),
                         file.c_str());
            return 1;
        }
    }
    std::string manifest = "{\"renders\": [\n";
    for (size_t i = 0; i < renders.size(); i++) {
        const Render &render = renders[i];
        std::vector<uint8_t> bytes;
        for (const auto &[file, content] : files) {
            if (file == render.file) bytes = content;
        }
        const std::vector<int16_t> samples = RenderNative(bytes, render);
        if (samples.empty()) {
            std::fprintf(stderr, "write_web_fixtures: %s did not render\n", render.name.c_str());
            return 1;
        }
        manifest += "  {\"name\": \"";
        manifest += render.name;
        manifest += "\", \"file\": \"";
        manifest += render.file;
        manifest += "\", \"song\": ";
        manifest += std::to_string(render.song);
        manifest += ", \"rate\": ";
        manifest += std::to_string(render.rate);
        manifest += ", \"mode\": \"";
        manifest += render.mode;
        manifest += "\", \"length\": ";
        manifest += std::to_string(render.length);
        manifest += ", \"amplification\": ";
        manifest += render.defaultAmplification ? "null" : "16";
        manifest += ", \"seeks\": ";
        manifest += render.seeks ? "true" : "false";
        manifest += ", \"frames\": ";
        manifest += std::to_string(samples.size() / 2);
        manifest += ", \"sha256\": \"";
        manifest += dbmtest::Sha256HexOfSamples(samples.data(), samples.size());
        manifest += i + 1 < renders.size() ? "\"},\n" : "\"}\n";
    }
    manifest += "],\n\"view\": ";
    manifest += ViewJson(files.back().second);
    manifest += "}\n";
    if (!WriteFile(folder + "/manifest.json", manifest.data(), manifest.size())) {
        std::fprintf(stderr, "write_web_fixtures: cannot write %s/manifest.json\n", folder.c_str());
        return 1;
    }
    return 0;
}
