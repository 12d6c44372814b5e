# The two everyday commands: `make demo` builds and boots the system, `make check`
# builds and runs every test. Both install what they lack on Debian 12.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build deps check check-fast demo bench clean

all: build

deps:
	@sh tools/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

check-fast: build
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

check: check-fast

demo: build
	@sh tools/demo.sh $(BUILD)

bench: build
	@sh bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-*
