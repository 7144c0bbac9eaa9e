// The whole dbmplay process rendering the demo module to a WAV file: wall time, the multiple
// of real time and the peak memory, next to what the module itself needs.
#include "bench/bench_modules.h"
#include "host/standin/host_standin.h"
#include "plugin/module_file_load.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace dbmbench {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRate = 44100;
// One echo line: 22738 stereo frames of two 16-bit samples at 44100 Hz.
constexpr uint64_t kEchoLineBytes = 22738 * 4;
constexpr size_t kWavHeaderBytes = 44;

// Runs the program with the arguments under dbm_peak_memory and waits for it; returns its exit
// status (-1 when it could not be run) with its peak resident memory in bytes and its wall time.
int Run(const std::vector<std::string> &arguments, uint64_t &peakBytes, double &seconds) {
    std::vector<std::string> all = {PEAK_MEMORY_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    argv.reserve(all.size() + 1);
    for (const std::string &argument : all)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return -1;
    }
    std::string text;
    char chunk[256];
    for (ssize_t got; (got = read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, size_t(got));
    close(pipeEnds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    long kilobytes = 0;
    if (std::sscanf(text.c_str(), "%ld %lf", &kilobytes, &seconds) != 2) return -1;
    peakBytes = uint64_t(kilobytes) * 1024;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sample data, pattern cells and the echo lines of the tracks that start with an echo.
uint64_t ModuleNeeds(const std::string &path) {
    standin::HostStandIn host;
    standin::ScopedHost scope(host);
    int32_t error = 0;
    ModulePtr module(LoadModule(path.c_str(), &error, nullptr));
    if (!module) return 0;
    uint64_t bytes = ModuleDataBytes(*module);
    for (int t = 0; t < module->trackCount; ++t) {
        if ((module->trackDspFlags[t] & 1) != 0) bytes += kEchoLineBytes;
    }
    return bytes;
}

void BM_DbmplayProcess(benchmark::State &state) {
    const std::string program = DBMPLAY_PATH;
    const std::string demo = DEMO_MODULE_PATH;
    if (program.empty() || !fs::exists(program) || !fs::exists(demo)) {
        state.SkipWithError("dbmplay or the demo module is missing");
        return;
    }
    const std::string output =
        (fs::temp_directory_path() / ("dbm_bench_" + std::to_string(getpid()) + ".wav")).string();
    uint64_t basePeak = 0;
    double baseSeconds = 0;
    // The program's own footprint: code, libraries and runtime, with no module loaded.
    Run({program, "--version"}, basePeak, baseSeconds);
    uint64_t peak = 0;
    double seconds = 0;
    double audioSeconds = 0;
    for (auto _ : state) {
        uint64_t runPeak = 0;
        double elapsed = 0;
        if (Run({program, "-q", "-o", output, demo}, runPeak, elapsed) != 0) {
            state.SkipWithError("dbmplay failed");
            break;
        }
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        peak = runPeak > peak ? runPeak : peak;
        std::error_code code;
        uint64_t size = fs::file_size(output, code);
        if (!code && size > kWavHeaderBytes) {
            const uint64_t frames = (size - kWavHeaderBytes) / 4; // 16-bit stereo frames
            audioSeconds += double(frames) / kRate;
        }
    }
    std::error_code ignored;
    fs::remove(output, ignored);
    uint64_t needs = ModuleNeeds(demo);
    const double mb = 1e6;
    state.counters["x_realtime"] = seconds > 0 ? audioSeconds / seconds : 0;
    state.counters["audio_s"] = state.iterations() > 0 ? audioSeconds / state.iterations() : 0;
    state.counters["peak_MB"] = double(peak) / mb;
    state.counters["base_MB"] = double(basePeak) / mb;
    state.counters["module_MB"] = double(needs) / mb;
    state.counters["extra_MB"] = (double(peak) - double(basePeak) - double(needs)) / mb;
}
BENCHMARK(BM_DbmplayProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace dbmbench
