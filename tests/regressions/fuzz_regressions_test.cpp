// Replays every input the fuzzers ever found a fault with (tests/fuzz_regressions/), and the
// whole seed corpus, through the fuzz scenarios and their oracles. Files in modules/ are DBM0
// files for the loader and plugin scenarios; files in player/ are player scenario inputs and
// files in library/ library scenario inputs.
#include "fuzz/fuzz_scenarios.h"
#include "fuzz/player_input.h"
#include "fuzz/seed_corpus.h"

#include "host/standin/host_standin.h"
#include "plugin/module_file_load.h"

#include "plugin/stream.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> FixturesIn(const char *area) {
    std::vector<fs::path> files;
    const fs::path dir = fs::path(DBM_FUZZ_REGRESSIONS_DIR) / area;
    if (fs::is_directory(dir))
        for (const fs::directory_entry &entry : fs::directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

template <typename Fn>
void Lookup(void *handle, const char *name, Fn &slot) {
    slot = reinterpret_cast<Fn>(dlsym(handle, name));
    if (slot == nullptr) ADD_FAILURE() << "missing export " << name;
}

// The plugin file, loaded once for all replays.
class FuzzRegressions : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        handle_ = dlopen(DBM_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) return;
        Lookup(handle_, "InitPlugin", plugin_.InitPlugin);
        Lookup(handle_, "ClosePlugin", plugin_.ClosePlugin);
        Lookup(handle_, "GetFormatName", plugin_.GetFormatName);
        Lookup(handle_, "OpenStream", plugin_.OpenStream);
        Lookup(handle_, "CloseStream", plugin_.CloseStream);
        Lookup(handle_, "SeekStream", plugin_.SeekStream);
        Lookup(handle_, "StreamSamples", plugin_.StreamSamples);
    }
    void SetUp() override {
        ASSERT_NE(handle_, nullptr) << DBM_PLUGIN_PATH << ": " << dlerror();
        ASSERT_NE(plugin_.StreamSamples, nullptr);
    }

    static void *handle_;
    static dbmfuzz::PluginExports plugin_;
};
void *FuzzRegressions::handle_ = nullptr;
dbmfuzz::PluginExports FuzzRegressions::plugin_;

void ExpectModuleScenarios(const dbmfuzz::PluginExports &plugin, const std::string &name,
                           const std::vector<uint8_t> &bytes) {
    EXPECT_EQ(dbmfuzz::RunLoaderScenario(bytes.data(), bytes.size()), "") << name;
    EXPECT_EQ(dbmfuzz::RunPluginScenario(plugin, bytes.data(), bytes.size()), "") << name;
}

TEST_F(FuzzRegressions, SavedModuleInputs) {
    for (const fs::path &path : FixturesIn("modules"))
        ExpectModuleScenarios(plugin_, path.filename().string(), ReadFile(path));
}

TEST_F(FuzzRegressions, SavedPlayerInputs) {
    for (const fs::path &path : FixturesIn("player")) {
        const std::vector<uint8_t> bytes = ReadFile(path);
        EXPECT_EQ(dbmfuzz::RunPlayerScenario(bytes.data(), bytes.size()), "")
            << path.filename().string();
    }
}

TEST_F(FuzzRegressions, SavedLibraryInputs) {
    for (const fs::path &path : FixturesIn("library")) {
        const std::vector<uint8_t> bytes = ReadFile(path);
        EXPECT_EQ(dbmfuzz::RunLibraryScenario(bytes.data(), bytes.size()), "")
            << path.filename().string();
    }
}

TEST_F(FuzzRegressions, ModuleSeeds) {
    for (const dbmfuzz::Seed &seed : dbmfuzz::ModuleSeeds())
        ExpectModuleScenarios(plugin_, seed.name, seed.bytes);
}

TEST_F(FuzzRegressions, PlayerSeeds) {
    for (const dbmfuzz::Seed &seed : dbmfuzz::PlayerSeeds())
        EXPECT_EQ(dbmfuzz::RunPlayerScenario(seed.bytes.data(), seed.bytes.size()), "")
            << seed.name;
}

TEST_F(FuzzRegressions, LibrarySeeds) {
    for (const dbmfuzz::Seed &seed : dbmfuzz::LibrarySeeds())
        EXPECT_EQ(dbmfuzz::RunLibraryScenario(seed.bytes.data(), seed.bytes.size()), "")
            << seed.name;
}

// The player seeds are meant to load: a refusal would leave the fuzzer without its starting
// points, since the scenario returns at once when the module it describes does not load.
TEST_F(FuzzRegressions, PlayerSeedsBuildLoadableModules) {
    for (const dbmfuzz::Seed &seed : dbmfuzz::PlayerSeeds()) {
        standin::HostStandIn host(6);
        host.SetRealFilesAllowed(false);
        host.AddFile("seed.dbm", dbmtest::BuildModule(dbmfuzz::PlayerModuleSpec(
                                     seed.bytes.data(), seed.bytes.size())));
        standin::ScopedHost scope(host);
        int32_t code = 0;
        Module *module = LoadModule("seed.dbm", &code, nullptr);
        EXPECT_NE(module, nullptr) << seed.name << ": code " << code;
        FreeModule(module);
    }
}

} // namespace
