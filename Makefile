# Thin wrapper: a Release build in build/, with the system packages installed first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test play windows web clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release > /dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

play: build
	@$(BUILD_DIR)/app/canto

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
