// Writes the seed corpus: `dbm_fuzz_seeds DIR` fills DIR/modules (targets loader and plugin),
// DIR/player (target player) and DIR/library (target library), creating the directories.
#include "fuzz/seed_corpus.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

bool WriteAll(const std::filesystem::path &dir, const std::vector<dbmfuzz::Seed> &seeds) {
    std::filesystem::create_directories(dir);
    for (const dbmfuzz::Seed &seed : seeds) {
        std::ofstream out(dir / seed.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(seed.bytes.data()),
                  static_cast<std::streamsize>(seed.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (dir / seed.name).c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    if (!WriteAll(root / "modules", dbmfuzz::ModuleSeeds())) return 1;
    if (!WriteAll(root / "player", dbmfuzz::PlayerSeeds())) return 1;
    if (!WriteAll(root / "library", dbmfuzz::LibrarySeeds())) return 1;
    return 0;
}
