# Set-up and everyday commands. `make run` and `make test` work on a fresh
# Debian machine with the build tools; a missing package stops them with its name.
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# ON in CI: any compiler warning fails the build.
WERROR ?= OFF

.PHONY: all build run test test-asan test-tsan soak fuzz fuzz-long bench deps deb check-deb format check-format \
  thread-safety screenshot clean

all: build

deps:
	@sh tools/deps.sh test

# The tree's one style (.clang-format, clang-format-14): format applies it,
# check-format lists what it would change.
format:
	sh tools/check-format.sh fix

check-format:
	sh tools/check-format.sh

build: deps
	@cmake -S . -B $(BUILD) -DTHERMGATE_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Builds only the program it runs, so it needs only what thermgate needs.
run:
	@sh tools/deps.sh run
	@cmake -S . -B $(BUILD) -DTHERMGATE_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target thermgate
	./$(BUILD)/bin/thermgate simulation

# The Debian package: a Release build of the programs alone, in its own
# folder; the package lands in $(DEB_BUILD)/thermgate_<version>_<arch>.deb.
DEB_BUILD ?= build-deb
deb:
	@sh tools/deps.sh deb
	@cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DTHERMGATE_TESTS=OFF -DTHERMGATE_BENCH=OFF \
	  -DTHERMGATE_WERROR=$(WERROR) >/dev/null
	@cmake --build $(DEB_BUILD) -j $(JOBS)
	@rm -f $(DEB_BUILD)/thermgate_*.deb
	cd $(DEB_BUILD) && cpack -G DEB

# The package's contents, and its programs run from an unpacked copy.
check-deb: deb
	sh tools/check-deb.sh $(DEB_BUILD)/thermgate_*.deb

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Any sanitizer report ends the process with a non-zero status: the test in
# which it happens fails, also when it happens in a program a test started.
ASAN_ENV = ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1 \
           UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1

test-asan:
	$(ASAN_ENV) $(MAKE) test BUILD=build-asan CMAKE_FLAGS="$(ASAN_FLAGS)"

test-tsan:
	$(TSAN_ENV) $(MAKE) test BUILD=build-tsan CMAKE_FLAGS="$(TSAN_FLAGS)"

# The whole suite SOAK_ROUNDS times over, two tests at a time, while a busy
# process holds one core; stops at the first failure with the failing test's
# output. SOAK_BUILD=asan or tsan soaks the sanitizer builds.
SOAK_ROUNDS ?= 5
SOAK_BUILD ?= normal
ASAN_FLAGS = -DTHERMGATE_SANITIZE=address -DTHERMGATE_BENCH=OFF
TSAN_FLAGS = -DTHERMGATE_SANITIZE=thread -DTHERMGATE_BENCH=OFF

soak:
	@case "$(SOAK_BUILD)" in \
	  normal) $(MAKE) build && sh tools/soak.sh $(BUILD) $(SOAK_ROUNDS) ;; \
	  asan) $(MAKE) build BUILD=build-asan CMAKE_FLAGS="$(ASAN_FLAGS)" && \
	        $(ASAN_ENV) sh tools/soak.sh build-asan $(SOAK_ROUNDS) ;; \
	  tsan) $(MAKE) build BUILD=build-tsan CMAKE_FLAGS="$(TSAN_FLAGS)" && \
	        $(TSAN_ENV) sh tools/soak.sh build-tsan $(SOAK_ROUNDS) ;; \
	  *) echo "SOAK_BUILD is normal, asan or tsan, not \"$(SOAK_BUILD)\""; exit 2 ;; \
	esac

# Every target (libraries, programs, tests, benchmarks) built by clang-14
# with its lock checks (-Wthread-safety, see platform/ThreadAnnotations.h)
# and warnings as errors: a locking rule broken anywhere fails the build.
# Then the probes of tests/locking/ show that a broken rule is refused.
TSA_BUILD ?= build-clang
thread-safety:
	@command -v clang++-14 >/dev/null 2>&1 || { echo "clang++-14 missing: sudo apt-get install clang-14"; exit 2; }
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(TSA_BUILD) -DTHERMGATE_WERROR=ON -DTHERMGATE_THREAD_SAFETY=ON \
	  $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TSA_BUILD) -j $(JOBS)
	cd $(TSA_BUILD) && ctest --output-on-failure -R '^thread_safety_'

# libFuzzer targets (clang, ASan + UBSan, with the lock checks): every
# target for FUZZ_SECONDS, FUZZ_JOBS at once. fuzz-long runs each for
# FUZZ_LONG_SECONDS.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 45
FUZZ_LONG_SECONDS ?= 3600
FUZZ_JOBS ?= $(JOBS)

fuzz:
	@cmake -S . -B $(FUZZ_BUILD) -DTHERMGATE_WERROR=$(WERROR) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DTHERMGATE_FUZZ=ON -DTHERMGATE_TESTS=OFF -DTHERMGATE_BENCH=OFF -DTHERMGATE_THREAD_SAFETY=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	sh fuzz/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

fuzz-long:
	$(MAKE) fuzz FUZZ_SECONDS=$(FUZZ_LONG_SECONDS)

# The README's picture of the page: thermgate on the simulation with its
# HTTP server, the page in headless Chromium at a desktop size once the
# values show (tools/screenshot.py), written to docs/screenshot.png.
screenshot: build
	/usr/bin/python3 tools/screenshot.py $(BUILD)/bin/thermgate docs/screenshot.png

bench: build
	@for b in $(BUILD)/bench/*; do [ -f "$$b" ] && [ -x "$$b" ] || continue; echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) build-asan build-tsan $(TSA_BUILD) $(FUZZ_BUILD) $(DEB_BUILD)
