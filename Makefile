# Entry points for people and CI. Each target installs what it is missing first.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 30
WINE_ENV = WINEPREFIX=$(CURDIR)/build-windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

.PHONY: all deps build run test test-sanitize fuzz bench test-windows screenshot clean

all: build

deps:
	@scripts/install-deps.sh base

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd examples/sample-mod && ../../$(BUILD)/app/musterly

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) build-*

# Address and undefined-behaviour sanitizers over the whole test suite.
test-sanitize:
	@scripts/install-deps.sh base
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DMUSTERLY_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# Each libFuzzer target for FUZZ_SECONDS, starting from the committed seeds; new inputs and
# findings stay in build-fuzz/ until someone adds them to fuzz/corpus/.
fuzz:
	@scripts/install-deps.sh base fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DMUSTERLY_FUZZ=ON -DMUSTERLY_SANITIZE=ON -DMUSTERLY_BUILD_APP=OFF -DBUILD_TESTING=OFF
	cmake --build build-fuzz -j $(JOBS)
	@for target in line_list load_save; do \
	  mkdir -p build-fuzz/corpus-$$target build-fuzz/findings-$$target; \
	  echo "fuzzing $$target for $(FUZZ_SECONDS) s"; \
	  build-fuzz/fuzz/fuzz_$$target -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	    -print_final_stats=1 -artifact_prefix=build-fuzz/findings-$$target/ \
	    build-fuzz/corpus-$$target fuzz/corpus/$$target 2>build-fuzz/fuzz-$$target.log \
	    || { tail -n 60 build-fuzz/fuzz-$$target.log; exit 1; }; \
	  grep -E '^stat::number_of_executed_units|^Done' build-fuzz/fuzz-$$target.log || true; \
	done

# The core and its tests cross-built for Windows with MinGW-w64 and run under Wine.
test-windows:
	@scripts/install-deps.sh windows
	cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DMUSTERLY_BUILD_APP=OFF -DMUSTERLY_BUNDLED_GTEST=ON
	cmake --build build-windows -j $(JOBS)
	# A scratch Wine prefix whose drive Q: is an empty folder, for the drive-root test.
	test -d build-windows/wineprefix/drive_c || { $(WINE_ENV) wineboot --init && $(WINE_ENV) wineserver -w; }
	rm -rf build-windows/drive-q && mkdir -p build-windows/drive-q
	ln -sfn $(CURDIR)/build-windows/drive-q build-windows/wineprefix/dosdevices/q:
	$(WINE_ENV) MUSTERLY_TEST_DRIVE=Q: ctest --test-dir build-windows --output-on-failure

# Load and save against plain stream copies of the same bytes; see the README's Performance.
bench:
	@scripts/install-deps.sh base bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMUSTERLY_BENCH=ON -DBUILD_TESTING=OFF -DMUSTERLY_BUILD_APP=OFF
	cmake --build build-bench -j $(JOBS) --target musterly_bench
	build-bench/bench/musterly_bench
