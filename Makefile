# Entry points: `make demo` registers a generated target on the bundled sample,
# `make test` builds and passes the tests, `make test-sanitize` does so under
# AddressSanitizer and UndefinedBehaviorSanitizer, `make bench` runs the
# benchmarks.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
SAN_BUILD ?= build-sanitize

# Idle OpenMP threads sleep instead of spinning, so that test processes that
# run side by side do not starve each other.
TEST_ENV = OMP_WAIT_POLICY=passive
# Sanitizer reports end the process with statuses of their own, so that a
# report can never pass for one of the programs' expected failure statuses.
SAN_ENV = $(TEST_ENV) ASAN_OPTIONS=exitcode=86:halt_on_error=1:abort_on_error=0:detect_leaks=1 \
          UBSAN_OPTIONS=exitcode=87:halt_on_error=1:print_stacktrace=1

.PHONY: setup build demo test test-sanitize bench clean

setup:
	bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	bash scripts/demo.sh $(BUILD)

test: build
	cd $(BUILD) && $(TEST_ENV) ctest --output-on-failure -j $(JOBS)

test-sanitize: setup
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVELKARO_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && $(SAN_ENV) ctest --output-on-failure -j $(JOBS)

bench:
	bash scripts/setup.sh bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_BUILD_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	build-bench/bench/velkaro_bench

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-bench
