# Set-up and everyday commands. `make run` and `make test` work on a fresh
# Debian machine with the build tools; a missing package stops them with its name.
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build run test test-asan test-tsan bench deps clean

all: build

deps:
	@sh tools/check-deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/bin/thermgate simulation

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DTHERMGATE_SANITIZE=address -DTHERMGATE_BENCH=OFF"

test-tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DTHERMGATE_SANITIZE=thread -DTHERMGATE_BENCH=OFF"

bench: build
	@for b in $(BUILD)/bench/*; do echo "== $$b"; $$b; done

clean:
	rm -rf build build-asan build-tsan
