# Entry points for people and CI. Each target installs what it is missing first.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 30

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
