# The two everyday commands: `make demo` builds and boots the system, `make check`
# builds and runs every test. Both install what they lack on Debian 12.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build deps check check-fast check-sanitize check-target check-image fuzz demo bench size clean

all: build

deps:
	@sh tools/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Native lane alone, for quick work.
check-fast: deps
	@sh tools/lanes.sh native

check-sanitize: deps
	@sh tools/lanes.sh sanitize

check-target: deps
	@sh tools/lanes.sh target

check-image: deps
	@sh tools/lanes.sh image

FUZZ_SECONDS ?= 120
fuzz: deps
	@sh tools/lanes.sh fuzz $(FUZZ_SECONDS)

# Every lane: native, sanitizers, big-endian target under emulation, fuzz smoke.
check: deps
	@sh tools/check-all.sh

demo: deps
	@sh tools/demo.sh

# What the images and the development build are made of, and the size goals.
size: deps
	@sh tools/image-libs.sh x86_64 >/dev/null && sh tools/target-setup.sh
	@cmake -S . -B build-image -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-musl.cmake >/dev/null
	@cmake --build build-image -j $(JOBS) >/dev/null
	@cmake -S . -B build-mips -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake >/dev/null
	@cmake --build build-mips -j $(JOBS) >/dev/null
	@python3 tools/size_report.py build-mips build-image $(BUILD)

bench: build
	@sh bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-*
