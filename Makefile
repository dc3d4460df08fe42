# Thin wrapper: a Release build in build/, with the system packages installed first.
# Quiet by default: one line per step, then only warnings, errors, failed tests and the
# summary. `make VERBOSE=1 ...` shows every command and every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c

ifeq ($(VERBOSE),1)
step = true
drop = cat
configureOutput =
emcmakeOutput =
else
step = echo "-- $(1)"
# grep -v with nothing left to print is not a failure
drop = { grep --line-buffered -vE '$(1)' || [ $$? -eq 1 ]; }
configureOutput = > /dev/null
# emcmake announces its command on standard error
emcmakeOutput = 2>&1 > /dev/null | $(call drop,^configure: )
endif
buildProgress = ^\[ *[0-9]+%\] |^(Scanning dependencies of|Consolidate compiler generated)
passedTests = ^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +\#[0-9]+: .* +Passed +[0-9.]+ sec$$|^Test project

.PHONY: all deps build test sanitize fuzz-ci play install docs windows web clean

all: build

deps:
	@$(call step,packages: scripts/install-deps)
	@scripts/install-deps

build: deps
	@$(call step,configure: $(BUILD_DIR)/ (Release))
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(configureOutput)
	@$(call step,build: $(JOBS) jobs)
	@cmake --build $(BUILD_DIR) -j $(JOBS) -- --no-print-directory | $(call drop,$(buildProgress))

test: build
	@$(call step,test: ctest -j $(JOBS))
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) | $(call drop,$(passedTests))

# The unit tests once more, built with the address and undefined-behaviour sanitizers (the
# whole-program checks time live sound and stay with the plain build). Leaks of the sound
# server's libraries are the only ones let through (scripts/sanitize.supp).
SANITIZE_DIR ?= build-sanitize
SANITIZERS = -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
sanitize: deps
	@$(call step,configure: $(SANITIZE_DIR)/ (Release, address and undefined-behaviour sanitizers))
	@cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Release -DCANTO_BUILD_BENCH=OFF \
		-DCMAKE_C_FLAGS="$(SANITIZERS)" -DCMAKE_CXX_FLAGS="$(SANITIZERS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$(SANITIZERS)" $(configureOutput)
	@$(call step,build: $(JOBS) jobs)
	@cmake --build $(SANITIZE_DIR) -j $(JOBS) -- --no-print-directory | $(call drop,$(buildProgress))
	@$(call step,test: ctest -j $(JOBS) (unit tests))
	@cd $(SANITIZE_DIR) && LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/sanitize.supp:print_suppressions=0 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS) -E '^e2e_' \
		| $(call drop,$(passedTests))

# Each fuzz target for a minute from the project's seeds (scripts/fuzz.sh); any finding fails.
fuzz-ci: build
	@$(call step,fuzz: scripts/fuzz.sh 60)
	@scripts/fuzz.sh 60

play: build
	@$(call step,play: $(BUILD_DIR)/app/canto)
	@$(BUILD_DIR)/app/canto

# The programs, libcanto, its header, pkg-config file and CMake package, the man pages, the
# desktop entry and the docs under PREFIX (GNU directory layout), staged under DESTDIR if set.
install: build
	@$(call step,configure: $(BUILD_DIR)/ (prefix $(PREFIX)))
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(configureOutput)
	@$(call step,build: $(JOBS) jobs)
	@cmake --build $(BUILD_DIR) -j $(JOBS) -- --no-print-directory | $(call drop,$(buildProgress))
	@$(call step,install: $(DESTDIR)$(PREFIX))
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD_DIR) | $(call drop,^-- (Install configuration|Installing|Up-to-date): )

# The sound parameter reference, written from the synthesizer's tables and measurements.
docs: build
	@$(BUILD_DIR)/tools/canto-tool params > docs/parameters.md

# canto.exe for 32-bit Windows (mingw-w64), with its render program and unit tests.
windows: deps
	@$(call step,configure: $(BUILD_DIR)/win32/ (MinSizeRel, mingw-w64 i686))
	@cmake -S windows -B $(BUILD_DIR)/win32 -DCMAKE_BUILD_TYPE=MinSizeRel \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake $(configureOutput)
	@$(call step,build: $(JOBS) jobs)
	@cmake --build $(BUILD_DIR)/win32 -j $(JOBS) -- --no-print-directory | $(call drop,$(buildProgress))

# The web player: build/web/site/ holds index.html, canto.js, canto.wasm and import.wasm for any static server.
web: deps
	@$(call step,configure: $(BUILD_DIR)/web/ (Release, emscripten))
	@emcmake cmake -S web -B $(BUILD_DIR)/web -DCMAKE_BUILD_TYPE=Release $(emcmakeOutput)
	@$(call step,build: $(JOBS) jobs)
	@cmake --build $(BUILD_DIR)/web -j $(JOBS) -- --no-print-directory | $(call drop,$(buildProgress))
	@ls -l $(BUILD_DIR)/web/site

clean:
	@rm -rf $(BUILD_DIR)
