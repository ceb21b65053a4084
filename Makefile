# Entry points for people and CI. Each target installs what it is missing first.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 30
# A private prefix and HOME, and no menu builder, so no shortcut reaches the host's desktop. No
# debugger either: one started for a crashed test process can wait forever for a terminal, so
# a crash ends the process instead, and the test says so.
WINE_ENV = WINEPREFIX=$(CURDIR)/build-windows/wineprefix HOME=$(CURDIR)/build-windows/home WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"

PREFIX ?= /usr/local
# ON makes any compiler warning fail the build, as CI does; the release scripts see it too.
MUSTERLY_WERROR ?= OFF
export MUSTERLY_WERROR
WERROR = -DMUSTERLY_WERROR=$(MUSTERLY_WERROR)

.PHONY: all deps configure build run test test-stress test-model install package sanitize-build test-sanitize fuzz \
  bench bench-cli bench-compare bench-startup bench-startup-windows windows test-windows screenshot clean \
  release release-check

all: build

deps:
	@scripts/install-deps.sh base

# Built as a release is (no build folder in the programs), so a release can reuse this build.
configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMUSTERLY_REPRODUCIBLE=ON $(WERROR)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The window alone: the core and the Qt window, no test, fuzz replay or command line.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target musterly
	cd examples/sample-mod && ../../$(BUILD)/app/musterly

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The stress tests alone, at length: two processes saving at once, 150 rounds in all
# (make test runs 20).
test-stress: build
	MUSTERLY_TWO_SAVES_ROUNDS=150 ctest --test-dir $(BUILD) --output-on-failure -L stress

# The save against its model on MODEL_RUNS seeded random mods (make test runs 100).
MODEL_RUNS ?= 10000
# In memory where the machine has it: the runs are mostly waiting for flushes.
test-model: build
	dir=$$(mktemp -d /dev/shm/musterly-model.XXXXXX 2>/dev/null || mktemp -d) && \
	  TEST_TMPDIR=$$dir MUSTERLY_MODEL_RUNS=$(MODEL_RUNS) $(BUILD)/caps/caps_tests --gtest_filter='SaveModelTest.*'; \
	  status=$$?; rm -rf "$$dir"; exit $$status

# DESTDIR, when set, is put before PREFIX, for staging.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@if [ -z "$(DESTDIR)" ] && command -v gtk-update-icon-cache >/dev/null; then \
	  gtk-update-icon-cache -q -t -f "$(PREFIX)/share/icons/hicolor" || true; fi
	@if [ -z "$(DESTDIR)" ] && command -v update-desktop-database >/dev/null; then \
	  update-desktop-database -q "$(PREFIX)/share/applications" || true; fi

# build/musterly_1.0.0.0_ARCH.deb (amd64 on a PC), checked with lintian.
package: build
	@scripts/install-deps.sh package
	cd $(BUILD) && cpack -G DEB
	scripts/check-package.sh $(BUILD)/musterly_*_$$(dpkg --print-architecture).deb

clean:
	rm -rf $(BUILD) build-* dist

# What a release ships, in dist/: the .deb, the Windows zip and installer, and SHA256SUMS; the
# same bytes from any clone of the same commit. REUSE_BUILDS=1 takes the programs from $(BUILD)
# and build-windows, as CI has them after its tests, instead of building them again.
release:
	@scripts/install-deps.sh base package windows release
	packaging/release.sh $(JOBS) $(if $(REUSE_BUILDS),$(BUILD) build-windows)

# dist/ rebuilt in a fresh clone of the same commit, in another folder and later, and compared.
release-check: release
	packaging/check-reproducible.sh $(JOBS)

# One clang build with AddressSanitizer and UndefinedBehaviorSanitizer serves two targets: the
# whole test suite under the sanitizers, and the libFuzzer targets.
sanitize-build:
	@scripts/install-deps.sh base fuzz
	CC=clang CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DMUSTERLY_SANITIZE=ON -DMUSTERLY_FUZZ=ON $(WERROR)
	cmake --build build-sanitize -j $(JOBS)

test-sanitize: sanitize-build
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 MUSTERLY_TWO_SAVES_ROUNDS=10 \
	  ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# Each libFuzzer target for FUZZ_SECONDS, starting from the committed seeds; new inputs and
# findings stay in build-sanitize/ until someone adds them to fuzz/corpus/.
fuzz: sanitize-build
	@for target in line_list load_save; do \
	  out=build-sanitize/fuzz-$$target; mkdir -p $$out/corpus $$out/findings; \
	  echo "fuzzing $$target for $(FUZZ_SECONDS) s"; \
	  build-sanitize/fuzz/fuzz_$$target -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	    -print_final_stats=1 -artifact_prefix=$$out/findings/ $$out/corpus fuzz/corpus/$$target 2>$$out/log \
	    || { tail -n 60 $$out/log; exit 1; }; \
	  grep -E '^stat::number_of_executed_units|^Done' $$out/log || true; \
	done

# The Windows programs, cross-built with MinGW-w64: build-windows/win32/musterly.exe and
# build-windows/cli/musterly-cli.exe.
windows:
	@scripts/install-deps.sh windows
	cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DMUSTERLY_BUILD_APP=OFF -DMUSTERLY_BUNDLED_GTEST=ON -DMUSTERLY_REPRODUCIBLE=ON $(WERROR)
	cmake --build build-windows -j $(JOBS)

# The core, both Windows programs and their tests cross-built and run under Wine, then the
# installer made from these programs, installed, used and removed in a prefix of its own.
test-windows: windows
	@scripts/install-deps.sh release
	mkdir -p build-windows/home
	# A scratch Wine prefix whose drive Q: is an empty folder, for the drive-root test.
	test -d build-windows/wineprefix/drive_c || { $(WINE_ENV) wineboot --init && $(WINE_ENV) wineserver -w; }
	rm -rf build-windows/drive-q && mkdir -p build-windows/drive-q
	ln -sfn $(CURDIR)/build-windows/drive-q build-windows/wineprefix/dosdevices/q:
	# The window tests need a display: a private Xvfb for the run, and one Wine server for it.
	$(WINE_ENV) MUSTERLY_TEST_DRIVE=Q: xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" \
	  scripts/wine-session.sh ctest --test-dir build-windows --output-on-failure
	xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" packaging/windows/tests/installer_test.sh build-windows

# The benchmarks' build: optimised, without the tests or the window.
BENCH_CONFIGURE = cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMUSTERLY_BENCH=ON -DBUILD_TESTING=OFF \
  -DMUSTERLY_BUILD_APP=OFF $(WERROR)

# musterly-cli against sed -i and xmlstarlet on synthetic mods; see docs/performance.md.
bench-cli:
	@scripts/install-deps.sh base bench
	$(BENCH_CONFIGURE)
	cmake --build build-bench -j $(JOBS) --target musterly_bench musterly-cli read_into_memory
	bench/cli_bench.sh build-bench/bench/musterly_bench build-bench/cli/musterly-cli build-bench/bench/read_into_memory

# musterly-cli of this tree against that of BASE (a commit, HEAD unless given), side by side;
# RUNS runs of each command (30 unless given). BASE_CXXFLAGS=-DCAPS_NO_VECTORS builds BASE with
# the plain scans alone, as other processors run them.
BASE ?= HEAD
BASE_CXXFLAGS ?=
bench-compare:
	@scripts/install-deps.sh base bench
	$(BENCH_CONFIGURE)
	cmake --build build-bench -j $(JOBS) --target musterly_bench musterly-cli
	rm -rf build-bench-base && mkdir -p build-bench-base/src
	git archive $(BASE) | tar -x -C build-bench-base/src
	cmake -S build-bench-base/src -B build-bench-base/build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	  -DMUSTERLY_BUILD_APP=OFF -DCMAKE_CXX_FLAGS="$(BASE_CXXFLAGS)"
	cmake --build build-bench-base/build -j $(JOBS) --target musterly-cli
	bench/cli_compare.sh build-bench/bench/musterly_bench build-bench-base/build/cli/musterly-cli \
	  build-bench/cli/musterly-cli

# The window's start against a bare window of the same toolkit; see bench/window_startup.sh.
bench-startup:
	@scripts/install-deps.sh base bench screenshot
	cmake -S . -B build-bench-app -DCMAKE_BUILD_TYPE=Release -DMUSTERLY_BENCH=ON -DBUILD_TESTING=OFF $(WERROR)
	cmake --build build-bench-app -j $(JOBS) --target musterly bare_qt window_shown
	bench/window_startup.sh build-bench-app

# The Windows program's start under Wine against a bare Win32 window built the same way; see
# bench/win32_startup.sh. The timer watches the X display, so it is built for the host.
bench-startup-windows:
	@scripts/install-deps.sh base windows bench
	cmake -S . -B build-bench-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DMUSTERLY_BUILD_APP=OFF -DMUSTERLY_REPRODUCIBLE=ON -DMUSTERLY_BENCH=ON \
	  -DBUILD_TESTING=OFF $(WERROR)
	cmake --build build-bench-windows -j $(JOBS) --target musterly bare_win32
	c++ -std=c++20 -O2 -Wall -Wextra -o build-bench-windows/window_shown bench/window_shown.cpp -lX11
	bench/win32_startup.sh build-bench-windows build-bench-windows/window_shown

# Load and save against plain stream copies of the same bytes; see docs/performance.md.
bench:
	@scripts/install-deps.sh base bench
	$(BENCH_CONFIGURE)
	cmake --build build-bench -j $(JOBS) --target musterly_bench
	build-bench/bench/musterly_bench
