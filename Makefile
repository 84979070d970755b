# Wrappers a newcomer needs: `make run` and `make test` do everything before them.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: setup configure build run test bench data-sources clean

setup:
	./scripts/setup

configure: setup
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo; \
	fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	exec $(BUILD_DIR)/bin/lotrevan-bridge

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD_DIR)/bin/*_bench; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; true

# Rebuilds the sources of data/ from Debian packages (by hand, not part of the build).
data-sources: build
	./tools/data/sources/run.sh

clean:
	rm -rf $(BUILD_DIR)
