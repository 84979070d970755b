# Wrappers a newcomer needs: `make run` and `make test` do everything before them.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: setup configure build run test bench fuzz data-sources clean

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

# Builds every fuzz target with clang in its own directory and runs each for
# FUZZ_SECONDS seconds, keeping its corpus there (not part of CI). The table
# parsers start from the built-in tables, the command decoder from its dictionary.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_FLAGS ?=
FUZZ_CC ?= clang-16
FUZZ_CXX ?= clang++-16

fuzz:
	./scripts/setup --fuzz
	@if [ ! -f $(FUZZ_DIR)/build.ninja ]; then \
	  CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_DIR) -G Ninja \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOTREVAN_FUZZ=ON -DLOTREVAN_BENCH=OFF; \
	fi
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target lotrevan_fuzzers
	@set -e; for f in $(FUZZ_DIR)/bin/*_fuzz; do \
	  name=$$(basename $$f); corpus=$(FUZZ_DIR)/corpus/$$name; mkdir -p $$corpus; \
	  seeds=; dict=; \
	  case $$name in nida_table_fuzz|letter_relations_fuzz) seeds=data/tables;; esac; \
	  [ -f fuzz/$$name.dict ] && dict=-dict=fuzz/$$name.dict; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $(FUZZ_FLAGS) $$dict \
	    $$corpus $$seeds; \
	done

# Rebuilds the sources of data/ from Debian packages (by hand, not part of the build).
data-sources: build
	./tools/data/sources/run.sh

clean:
	rm -rf $(BUILD_DIR)
