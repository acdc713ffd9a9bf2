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

.PHONY: all deps configure build test demo bench clean package

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	@scripts/demo $(BUILD)/bin

bench: build
	@bench/run $(BUILD)/bin

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf build build-sanitize
