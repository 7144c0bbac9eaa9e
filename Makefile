# Thin wrapper over CMake and CTest. `make test` builds and runs every test, plain and
# sanitized (ASan/UBSan, and ThreadSanitizer for the tests that use threads), then for aarch64
# under qemu, and the Android link gate; `make demo` renders the example module.
JOBS ?= $(shell nproc)
CMAKE ?= cmake
GENERATOR ?= Ninja
# Each target first runs tools/install-deps.sh for the package groups it needs, which installs
# what the machine lacks and is silent when nothing is missing; DEPS=0 skips it, for machines
# set up by hand (`tools/install-deps.sh --print GROUP...` shows what would be installed).
DEPS ?= 1
INSTALL_DEPS = $(if $(filter 0,$(DEPS)),@:,@bash tools/install-deps.sh)

.PHONY: all build build-asan build-tsan web test test-plain test-asan test-tsan test-aarch64 \
	test-android-gate demo lint format bench bench-peers fuzz build-fuzz test-fuzz clean

all: build

build:
	$(INSTALL_DEPS) demo
	$(CMAKE) -S . -B build -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build build -j $(JOBS)

build-asan:
	$(INSTALL_DEPS) demo
	$(CMAKE) -S . -B build-asan -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDBM_SANITIZE=ON
	$(CMAKE) --build build-asan -j $(JOBS)

# The web player in build-wasm/site/ (see cmake/build-web.sh); the plain tree's web tests load
# it in node and in headless Chromium.
web:
	$(INSTALL_DEPS) web
	JOBS=$(JOBS) GENERATOR=$(GENERATOR) bash cmake/build-web.sh

test-plain: build web
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# ThreadSanitizer in build-tsan/: only the programs of the tests that run there are built (the
# target tsan_programs, see tests/CMakeLists.txt), and only the tests labelled lib (the C
# library's, two players on two threads among them) or tsan run. A test joins the pass with
# the label tsan and its program with add_dependencies(tsan_programs PROGRAM).
TSAN_LABELS ?= ^(lib|tsan)$$
build-tsan:
	$(INSTALL_DEPS) demo
	$(CMAKE) -S . -B build-tsan -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDBM_SANITIZE=thread
	$(CMAKE) --build build-tsan -j $(JOBS) --target tsan_programs

test-tsan: build-tsan
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		ctest --test-dir build-tsan -L '$(TSAN_LABELS)' --no-tests=error --output-on-failure -j $(JOBS)

# The aarch64 Linux tree (build-aarch64/) with every test run under qemu-aarch64, and the
# freestanding Android link of the plugin (build-aarch64-android/). Each says clearly when
# it is skipped for want of tools, and fails instead when CI is set.
test-aarch64:
	JOBS=$(JOBS) GENERATOR=$(GENERATOR) bash cmake/test-aarch64.sh

test-android-gate:
	JOBS=$(JOBS) GENERATOR=$(GENERATOR) bash cmake/android-link-gate.sh

# The packages of every step first, then the steps (in a make of their own, so that the
# packages are there before any of them starts, also under make -j).
test:
	$(INSTALL_DEPS) demo test
	@$(MAKE) --no-print-directory DEPS=0 test-plain test-asan test-tsan test-aarch64 \
		test-android-gate test-fuzz

# The demo: builds the command-line player and renders examples/demo.dbm (written by
# tools/write_demo_module) to demo.wav here; dbmplay prints the path and the duration.
demo:
	$(INSTALL_DEPS) demo
	$(CMAKE) -S . -B build -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build build -j $(JOBS) --target dbmplay
	build/dbmplay -o "$(CURDIR)/demo.wav" examples/demo.dbm

# Fuzzing in build-fuzz/ (clang, libFuzzer, AddressSanitizer and UBSan). `make fuzz` runs each
# target for FUZZ_TIME seconds on its kept corpus in fuzz/corpus-<target>/, with crashes in
# fuzz/artifacts/; `make test-fuzz`, part of `make test`, runs each for FUZZ_SHORT_TIME seconds
# from the seeds alone.
FUZZ_TIME ?= 60
FUZZ_SHORT_TIME ?= 20

build-fuzz:
	$(INSTALL_DEPS) fuzz
	$(CMAKE) -S . -B build-fuzz -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_COMPILER=clang++ -DDBM_SANITIZE=ON -DDBM_BUILD_FUZZ=ON \
		-DDBM_BUILD_TESTS=OFF -DDBM_BUILD_TOOLS=OFF
	$(CMAKE) --build build-fuzz -j $(JOBS) --target fuzzers
	build-fuzz/fuzz/dbm_fuzz_seeds build-fuzz/seeds

fuzz: build-fuzz
	bash fuzz/run_fuzzers.sh $(FUZZ_TIME) fuzz fuzz/artifacts

test-fuzz: build-fuzz
	rm -rf build-fuzz/corpus-short
	bash fuzz/run_fuzzers.sh $(FUZZ_SHORT_TIME) build-fuzz/corpus-short build-fuzz/artifacts

# Benchmarks in build-bench/ (Release, Google Benchmark): `make bench` runs the suite, keeps
# the raw results in build-bench/bench.json, counts instructions with callgrind (when valgrind
# is there) into build-bench/callgrind.json and prints the tables of the README's Performance
# section (medians of BENCH_REPETITIONS runs). With BENCH_BASE=<commit> the same is built for
# that commit too (in build-bench-base/), both builds run in turn BENCH_REPETITIONS rounds (the
# median round of each benchmark kept), and every figure is shown before and after.
# Then dbmplay beside the peer players xmp and openmpt123 as whole processes, and its start
# (bench/peers.py, best of PEER_RUNS and START_RUNS interleaved runs; `make bench-peers` runs
# that part alone); it says so when the peers are not installed. Not part of `make test`.
BENCH_REPETITIONS ?= 5
BENCH_FILTER ?= .
BENCH_BASE ?=
# A core to pin the timed runs to (taskset), e.g. BENCH_CPU=3; times move less on a busy machine.
BENCH_CPU ?=
BENCH_PIN = $(if $(BENCH_CPU),taskset -c $(BENCH_CPU))

bench:
	$(INSTALL_DEPS) demo bench peers
	$(CMAKE) -S . -B build-bench -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DDBM_BUILD_BENCH=ON \
		-DDBM_BUILD_TESTS=OFF
	$(CMAKE) --build build-bench -j $(JOBS) --target dbm_bench
ifeq ($(BENCH_BASE),)
	$(BENCH_PIN) build-bench/dbm_bench --benchmark_filter='$(BENCH_FILTER)' \
		--benchmark_repetitions=$(BENCH_REPETITIONS) --benchmark_report_aggregates_only=true \
		--benchmark_out=build-bench/bench.json --benchmark_out_format=json
else
	@echo "benchmarks of $(BENCH_BASE) in build-bench-base/, run in turn with this tree's"
	JOBS=$(JOBS) GENERATOR=$(GENERATOR) bash bench/bench_base.sh "$(BENCH_BASE)"
	python3 bench/alternate.py $(BENCH_REPETITIONS) '$(BENCH_FILTER)' \
		build-bench-base/build/dbm_bench build-bench/dbm_bench \
		build-bench-base/bench.json build-bench/bench.json $(BENCH_PIN)
endif
	@rm -f build-bench/callgrind.json
	@if command -v valgrind > /dev/null; then \
		python3 bench/callgrind_figures.py build-bench examples/demo.dbm build-bench/callgrind.json; \
	else echo "valgrind is missing: no instruction counts"; fi
	python3 bench/report.py build-bench/bench.json build-bench/callgrind.json \
		$(if $(BENCH_BASE),build-bench-base/bench.json build-bench-base/callgrind.json)
	$(BENCH_PIN) python3 bench/peers.py build-bench/dbmplay build-bench/dbm_write_peer_modules \
		build-bench/peers examples/demo.dbm $(if $(BENCH_BASE),--base build-bench-base/build/dbmplay)

bench-peers:
	$(INSTALL_DEPS) demo bench peers
	$(CMAKE) -S . -B build-bench -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DDBM_BUILD_BENCH=ON \
		-DDBM_BUILD_TESTS=OFF
	$(CMAKE) --build build-bench -j $(JOBS) --target dbmplay dbm_write_peer_modules
	$(BENCH_PIN) python3 bench/peers.py build-bench/dbmplay build-bench/dbm_write_peer_modules \
		build-bench/peers examples/demo.dbm

SOURCES = $(shell git ls-files '*.cpp' '*.h' '*.c' 2>/dev/null)
# clang-tidy and cppcheck's first pass read the C++ sources; the C sources (the library's
# example and tests) have a cppcheck pass of their own as C99. The freestanding stub C library
# of the Android gate is checked by its own build (-Wall -Wextra -Werror).
CPPCHECK_DIRS = base plugin module player nodes host tools tests fuzz bench lib
CXX_LINT_SOURCES = $(filter $(addsuffix /%,$(CPPCHECK_DIRS)),$(filter %.cpp,$(SOURCES)))
C_LINT_SOURCES = $(filter-out cmake/%,$(filter %.c,$(SOURCES)))

format:
	clang-format -i $(SOURCES)

# clang-tidy needs only the compile commands, so lint configures (without building) a tree
# that includes the benchmarks; the fuzz targets' sources are in it through their test.
lint:
	$(INSTALL_DEPS) demo lint
	$(CMAKE) -S . -B build-lint -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DDBM_BUILD_BENCH=ON \
		> /dev/null
	@echo "clang-format --dry-run --Werror (all sources)"
	@clang-format --dry-run --Werror $(SOURCES)
	@echo "run-clang-tidy -p build-lint (all .cpp sources)"
	@run-clang-tidy -p build-lint -quiet -j $(JOBS) $(addprefix $(CURDIR)/,$(filter %.cpp,$(SOURCES))) \
		> build-lint/clang-tidy.log 2>&1 || { grep -E "(warning|error):" build-lint/clang-tidy.log; exit 1; }
	cppcheck --quiet --error-exitcode=1 --enable=warning,performance,portability \
		--inline-suppr --suppressions-list=.cppcheck-suppressions --library=googletest -I . \
		--std=c++20 --language=c++ $(CXX_LINT_SOURCES)
	cppcheck --quiet --error-exitcode=1 --enable=warning,performance,portability \
		--inline-suppr -I . -I lib --std=c99 --language=c $(C_LINT_SOURCES)

clean:
	rm -rf build build-asan build-tsan build-lint build-aarch64 build-aarch64-deps \
		build-aarch64-android build-fuzz build-bench build-bench-base build-wasm
