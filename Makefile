# Entry points: `make demo` registers a generated target on the bundled sample,
# `make test` builds and passes the tests, `make test-sanitize` does so under
# AddressSanitizer and UndefinedBehaviorSanitizer, `make test-straightforward`
# in the straightforward build, `make bench` runs the benchmarks and
# `make bench-check` only a brief run of each.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
SAN_BUILD ?= build-sanitize
STRAIGHT_BUILD ?= build-straightforward
BENCH_BUILD ?= build-bench
# Made by scripts: fuzz targets (scripts/fuzz.sh), the timed builds
# (scripts/time_runs.sh) and the Debian package's (scripts/package_check.sh).
SCRIPT_BUILDS = build-fuzz build-perf build-perf-ref build-cmp-default build-cmp-portable build-package

# Idle OpenMP threads sleep instead of spinning, so that test processes that
# run side by side do not starve each other.
TEST_ENV = OMP_WAIT_POLICY=passive
# Sanitizer reports end the process with statuses of their own, so that a
# report can never pass for one of the programs' expected failure statuses.
SAN_ENV = $(TEST_ENV) ASAN_OPTIONS=exitcode=86:halt_on_error=1:abort_on_error=0:detect_leaks=1 \
          UBSAN_OPTIONS=exitcode=87:halt_on_error=1:print_stacktrace=1

# configure-and-build <folder> <cmake options> [targets]: every target when none is named.
define configure-and-build
	cmake -S . -B $(1) $(2)
	cmake --build $(1) -j $(JOBS) $(if $(3),--target $(3))
endef

.PHONY: setup setup-test build demo test test-sanitize test-straightforward bench-build bench bench-check clean

setup:
	bash scripts/setup.sh

setup-test:
	bash scripts/setup.sh test

# The two programs alone, what the demo runs: no tests, and none of the
# libraries that only the tests and benchmarks use.
build: setup
	$(call configure-and-build,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_BUILD_TESTS=OFF,velkaro dristel)

demo: build
	bash scripts/demo.sh $(BUILD)

test: setup-test
	$(call configure-and-build,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_BUILD_TESTS=ON)
	cd $(BUILD) && $(TEST_ENV) ctest --output-on-failure -j $(JOBS)

test-sanitize: setup-test
	$(call configure-and-build,$(SAN_BUILD),-DCMAKE_BUILD_TYPE=Debug -DVELKARO_SANITIZE=ON)
	cd $(SAN_BUILD) && $(SAN_ENV) ctest --output-on-failure -j $(JOBS)

# The straightforward one-thread code in place of the fast path, with its tests.
test-straightforward: setup-test
	$(call configure-and-build,$(STRAIGHT_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_STRAIGHTFORWARD=ON)
	cd $(STRAIGHT_BUILD) && $(TEST_ENV) ctest --output-on-failure -j $(JOBS)

bench-build:
	bash scripts/setup.sh bench
	$(call configure-and-build,$(BENCH_BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_BUILD_BENCH=ON -DVELKARO_BUILD_TESTS=OFF)

bench: bench-build
	$(BENCH_BUILD)/bench/velkaro_bench

# Every benchmark on its smallest sizes, briefly: they compile and run.
bench-check: bench-build
	cd $(BENCH_BUILD) && ctest --output-on-failure -L bench

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(STRAIGHT_BUILD) $(BENCH_BUILD) $(SCRIPT_BUILDS)
