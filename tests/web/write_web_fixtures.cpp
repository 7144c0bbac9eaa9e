// Writes what the web tests check the WebAssembly engine against: each golden module as a
// file, and manifest.json naming, for each golden case, its file, song, frames and the SHA-256
// of the native engine's rendering (16-bit little-endian interleaved stereo at 44100 Hz). The
// folder is made when it is missing.
//
//   write_web_fixtures FOLDER
#include "tests/support/golden_render.h"
#include "tests/support/sha256.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

bool WriteFile(const std::string &path, const void *data, size_t size) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_web_fixtures FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::error_code failure;
    std::filesystem::create_directories(folder, failure);
    std::string manifest = "{\"cases\": [\n";
    const std::vector<dbmtest::GoldenCase> cases = dbmtest::GoldenCases();
    for (size_t i = 0; i < cases.size(); i++) {
        const dbmtest::GoldenCase &golden = cases[i];
        const dbmtest::Bytes bytes = dbmtest::BuildModule(golden.desc);
        const std::string file = golden.name.substr(0, golden.name.find(' ')) + ".dbm";
        std::string path = folder;
        path += "/";
        path += file;
        if (!WriteFile(path, bytes.data(), bytes.size())) {
            std::fprintf(stderr, "write_web_fixtures: cannot write %s/%s\n", folder.c_str(),
                         file.c_str());
            return 1;
        }
        const std::vector<int16_t> samples = dbmtest::RenderGolden(golden);
        if (samples.size() != size_t(golden.frames) * 2) {
            std::fprintf(stderr, "write_web_fixtures: %s did not render\n", golden.name.c_str());
            return 1;
        }
        manifest += "  {\"name\": \"";
        manifest += golden.name;
        manifest += "\", \"file\": \"";
        manifest += file;
        manifest += "\", \"song\": ";
        manifest += std::to_string(golden.song);
        manifest += ", \"frames\": ";
        manifest += std::to_string(golden.frames);
        manifest += ", \"sha256\": \"";
        manifest += dbmtest::Sha256HexOfSamples(samples.data(), samples.size());
        manifest += i + 1 < cases.size() ? "\"},\n" : "\"}\n";
    }
    manifest += "]}\n";
    if (!WriteFile(folder + "/manifest.json", manifest.data(), manifest.size())) {
        std::fprintf(stderr, "write_web_fixtures: cannot write %s/manifest.json\n", folder.c_str());
        return 1;
    }
    return 0;
}
