# The two everyday commands: `make demo` builds and boots the system, `make check`
# builds and runs every test. Both install what they lack on Debian 12.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build deps check check-fast check-sanitize check-target check-image fuzz demo bench size clean
.PHONY: rootfs install check-board demo-shell demo-ns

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

# The big-endian build on a real kernel: qemu-system-mips boots the board (the first run
# on a machine builds and caches the kernel).
check-board: deps
	@sh tools/lanes.sh board

FUZZ_SECONDS ?= 120
fuzz: deps
	@sh tools/lanes.sh fuzz $(FUZZ_SECONDS)

# Every lane: native, sanitizers, big-endian target under emulation, fuzz smoke.
check: deps
	@sh tools/check-all.sh

# The board under qemu-system-mips: a start-up show, then power-off (the first run builds
# and caches the kernel). demo-shell leaves the console at a shell (Ctrl-A X leaves qemu);
# demo-ns is the quick boot in namespaces of this machine.
demo: deps
	@sh tools/lanes.sh target-build >/dev/null
	@python3 tools/board/demo.py

demo-shell: deps
	@sh tools/lanes.sh target-build >/dev/null
	@python3 tools/board/demo.py --shell

demo-ns: deps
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

# The board's root filesystem from the big-endian build: a tree in build-mips/root and
# the initramfs build-mips/root.cpio.gz.
rootfs: deps
	@sh tools/lanes.sh target-build
	@python3 tools/mkroot.py --omnibin build-mips/omnibin --root build-mips/root \
	  --cpio build-mips/root.cpio.gz
	@echo "rootfs: build-mips/root and build-mips/root.cpio.gz"

# make install [DESTDIR=/path/to/root] [PREFIX=/usr/local] [HARDLINKS=1]: the executable in
# PREFIX/bin and one link per applet in PREFIX/bin or PREFIX/sbin (symbolic by default).
PREFIX ?= /usr/local
install: build
	@install -D -m 755 $(BUILD)/omnibin "$(DESTDIR)$(PREFIX)/bin/omnibin"
	@python3 tools/make_links.py --root "$(DESTDIR)/" --prefix "$(PREFIX)" \
	  $(if $(HARDLINKS),--hard) $(BUILD)/generated/core/applets.def
	@echo "install: $(DESTDIR)$(PREFIX)/bin/omnibin and its links"

bench: build
	@sh bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-*
