// LoadModule on a large module held by the in-memory host stand-in.
#include "bench/bench_modules.h"
#include "host/standin/host_standin.h"
#include "plugin/module_file_load.h"

#include <benchmark/benchmark.h>

namespace dbmbench {
namespace {

void BM_LoadModule(benchmark::State &state) {
    dbmtest::Bytes bytes = dbmtest::BuildModule(LargeModule());
    standin::HostStandIn host;
    host.SetRealFilesAllowed(false);
    host.AddFile("large.dbm", bytes);
    standin::ScopedHost scope(host);
    for (auto _ : state) {
        int32_t error = 0;
        Module *module = LoadModule("large.dbm", &error, nullptr);
        if (module == nullptr) {
            state.SkipWithError("the loader refused the large module");
            break;
        }
        benchmark::DoNotOptimize(module);
        FreeModule(module);
    }
    // Counts the whole file once per iteration, so the rate is file bytes per second.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["file_MB"] = benchmark::Counter(double(bytes.size()) / 1e6);
}
BENCHMARK(BM_LoadModule)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace dbmbench
