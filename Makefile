# Thin wrapper: a Release build in build/, with the system packages installed first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps build test sanitize fuzz-ci play install docs windows web clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release > /dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The unit tests once more, built with the address and undefined-behaviour sanitizers (the
# whole-program checks time live sound and stay with the plain build). Leaks of the sound
# server's libraries are the only ones let through (scripts/sanitize.supp).
SANITIZE_DIR ?= build-sanitize
SANITIZERS = -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Release -DCANTO_BUILD_BENCH=OFF \
		-DCMAKE_C_FLAGS="$(SANITIZERS)" -DCMAKE_CXX_FLAGS="$(SANITIZERS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$(SANITIZERS)" > /dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@cd $(SANITIZE_DIR) && LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/sanitize.supp \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS) -E '^e2e_'

# Each fuzz target for a minute from the project's seeds (scripts/fuzz.sh); any finding fails.
fuzz-ci: build
	@scripts/fuzz.sh 60

play: build
	@$(BUILD_DIR)/app/canto

# The programs, libcanto, its header, pkg-config file and CMake package, the man pages, the
# desktop entry and the docs under PREFIX (GNU directory layout), staged under DESTDIR if set.
install: build
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_INSTALL_PREFIX=$(PREFIX) > /dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD_DIR)

# The sound parameter reference, written from the synthesizer's tables and measurements.
docs: build
	@$(BUILD_DIR)/tools/canto-tool params > docs/parameters.md

# canto.exe for 32-bit Windows (mingw-w64), with its render program and unit tests.
windows: deps
	@cmake -S windows -B $(BUILD_DIR)/win32 -DCMAKE_BUILD_TYPE=MinSizeRel \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake > /dev/null
	@cmake --build $(BUILD_DIR)/win32 -j $(JOBS)

# The web player: build/web/site/ holds index.html, canto.js and canto.wasm for any static server.
web: deps
	@emcmake cmake -S web -B $(BUILD_DIR)/web -DCMAKE_BUILD_TYPE=Release > /dev/null
	@cmake --build $(BUILD_DIR)/web -j $(JOBS)
	@ls -l $(BUILD_DIR)/web/site

clean:
	@rm -rf $(BUILD_DIR)
