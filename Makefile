# The entry points: `make demo` runs the self-test programs; `make check` runs every
# test under AddressSanitizer and UBSan (a debug build), the one
# test that cannot run instrumented in the plain build, and the threaded ones under
# ThreadSanitizer; `make bench` runs every benchmark and prints its figures.
# Each first installs what is missing (scripts/install-deps), so every tool a test
# uses must be there: configuration fails otherwise (KSX_REQUIRE_ALL), and a test that
# skips counts as failed.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
CONFIGURE  := cmake -S . -DKSX_REQUIRE_ALL=ON

.PHONY: all deps build demo check test asan-check plain-check tsan-check bench clean

all: build

deps:
	scripts/install-deps

build: deps
	$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	scripts/demo $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# Tests labelled no_sanitizer cannot run instrumented (each says why where it is added).
asan-check: deps
	$(CONFIGURE) -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKSX_SANITIZE=address
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest -LE no_sanitizer --output-on-failure --no-tests=error -j $(JOBS)

# Only what the tests labelled threads need is built.
tsan-check: deps
	$(CONFIGURE) -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKSX_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target ksx_threads_tests
	cd $(TSAN_BUILD) && ctest -L threads --output-on-failure --no-tests=error -j $(JOBS)

# The tests labelled no_sanitizer, in the plain build: only what they run is built.
plain-check: deps
	$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target ksx_no_sanitizer_tests
	cd $(BUILD) && ctest -L no_sanitizer --output-on-failure --no-tests=error -j $(JOBS)

# Every test once, instrumented; the sanitizer build is the one that runs them all, so
# the plain build is compiled only for `make demo`, `make bench` and `make test`.
check: asan-check plain-check tsan-check

# One benchmark at a time, so that none times another's load. The build of each runs
# as a make of its own (not below this one), so its output is only the figures.
bench: build
	@failed=""; \
	for target in $$(cat $(BUILD)/bench/targets.txt); do \
	  echo "==> $$target"; \
	  env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS cmake --build $(BUILD) -j $(JOBS) --target $$target \
	    || failed="$$failed $$target"; \
	done; \
	if [ -n "$$failed" ]; then echo "bench: failed:$$failed" >&2; exit 1; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
