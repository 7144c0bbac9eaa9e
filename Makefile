# Thin wrapper over CMake and CTest. `make test` builds and runs every test, plain and
# sanitized; `make demo` renders the example module.
JOBS ?= $(shell nproc)
CMAKE ?= cmake
GENERATOR ?= Ninja

.PHONY: all build build-asan test test-plain test-asan demo lint format bench fuzz clean

all: build

build:
	$(CMAKE) -S . -B build -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build build -j $(JOBS)

build-asan:
	$(CMAKE) -S . -B build-asan -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDBM_SANITIZE=ON
	$(CMAKE) --build build-asan -j $(JOBS)

test-plain: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest --test-dir build-asan --output-on-failure -j $(JOBS)

test: test-plain test-asan

SOURCES = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)

format:
	clang-format -i $(SOURCES)

lint: build
	clang-format --dry-run --Werror $(SOURCES)
	clang-tidy -p build --quiet $(filter %.cpp,$(SOURCES))
	cppcheck --quiet --error-exitcode=1 --enable=warning,performance,portability \
		--inline-suppr --suppressions-list=.cppcheck-suppressions -I . \
		--std=c++20 --language=c++ plugin module player nodes host tools

clean:
	rm -rf build build-asan
