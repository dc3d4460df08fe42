# Thin wrapper: a Release build in build/, with the system packages installed first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test play clean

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

clean:
	@rm -rf $(BUILD_DIR)
