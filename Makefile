# Thin wrapper around the CMake build. `make test SANITIZE=1` uses its own build folder.
SANITIZE ?=
ifeq ($(SANITIZE),1)
BUILD ?= build-sanitize
CMAKE_FLAGS += -DSANITIZE=ON
export LSAN_OPTIONS = suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS = print_stacktrace=1:halt_on_error=1
else
BUILD ?= build
endif
JOBS ?= $(shell nproc)

.PHONY: all deps configure build programs test demo bench clean package install uninstall \
  fuzz crash tsan thread-check format format-check lint

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The five programs alone: what the demo runs and what `make install` installs.
programs: configure
	@cmake --build $(BUILD) -j $(JOBS) --target programs

# The demo keeps its folder (its movie included); DEMO_KEEP=0 removes it at the end.
demo: programs
	@scripts/demo $(BUILD)/bin

bench: build
	@bench/run $(BUILD)/bin

# The Debian package, built with Debian's flags in a folder of its own.
PACKAGE_BUILD ?= build-package
package: deps
	@packaging/build-deb $(PACKAGE_BUILD)

# Without a package: `make install PREFIX=... DESTDIR=...`, and `make uninstall` with the same.
PREFIX ?= /usr/local
DESTDIR ?=
install: programs
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall: programs
	@DESTDIR="$(DESTDIR)" packaging/uninstall $(BUILD) "$(PREFIX)"

# The service's unit tests under ThreadSanitizer, late deliveries after time-outs included,
# and libvips' resamplers on many threads, with liborc's compiles and frees guarded.
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_CXX_FLAGS=-fsanitize=thread \
	  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
	@cmake --build build-tsan --target galleryscout_test imaging_test -j $(JOBS)
	@TSAN_OPTIONS=halt_on_error=1 build-tsan/bin/galleryscout_test
	@G_SLICE=always-malloc TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  build-tsan/bin/imaging_test --gtest_filter='ImagingOrcGuard.*'

# Clang's thread-safety analysis of the components whose shared fields are annotated: a
# clang build, warnings as errors, of their objects alone (GCC builds never run it).
thread-check: deps
	@cmake -S . -B build-thread-check -G Ninja -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DWERROR=ON >/dev/null
	@cmake --build build-thread-check --target media_platform photos_platform -j $(JOBS)
	@echo "thread-check: no findings"

# Every libFuzzer target, FUZZ_SECONDS each, in a clang build of its own (build-fuzz).
FUZZ_SECONDS ?= 600
fuzz: deps
	@status=0; for script in tests/*/fuzz/run.sh; do \
	  [ -x "$$script" ] || continue; echo "== $$script"; JOBS=$(JOBS) "$$script" $(FUZZ_SECONDS) || status=1; \
	done; exit $$status

# Kills drivewarden at random points, CRASH_RUNS times per command, then reelsmith renders and
# photolib imports (CRASH_RUNS/20 per scenario, at least 10), and checks what is left.
CRASH_RUNS ?= 1000
crash: build
	@BUILD=$(CURDIR)/$(BUILD) tests/crash/run.sh $(CRASH_RUNS)

# Formatting and static checks of the programs' and components' sources.
SOURCES = $(shell git ls-files '*.cc' '*.h')
format:
	@clang-format -i $(SOURCES)

format-check:
	@clang-format --dry-run --Werror $(SOURCES)

LINTED = ^$(CURDIR)/(galleryscout|reelsmith|drivewarden|shelfscan|photolib|platform)/.*\.cc$$
lint: configure
	@run-clang-tidy -p $(BUILD) -j $(JOBS) -quiet '$(LINTED)' >$(BUILD)/lint.log 2>&1 \
	  || { grep -E '(warning|error): ' $(BUILD)/lint.log | sort -u; exit 1; }
	@echo "lint: no findings"

clean:
	rm -rf build build-sanitize build-tsan build-thread-check build-fuzz* build-package
