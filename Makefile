# Set-up and test entry points; every target installs its Debian packages first.
JOBS ?= $(shell nproc)
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 4

.PHONY: deps configure build test test-sanitize bench fuzz-build fuzz fuzz-ci clean

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DNORV_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DNORV_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target norv_benchmarks
	@for b in $(BENCH_BUILD)/bench/norv_bench_*; do [ -x "$$b" ] && "$$b" --benchmark_counters_tabular=true; done

# The fuzz targets need clang (libFuzzer); make fuzz FUZZ_SECONDS=600 runs each for ten minutes,
# FUZZ_TARGETS="utf8 queue" only those.
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORV_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target norv_fuzzers

fuzz: fuzz-build
	FUZZ_TARGETS="$(FUZZ_TARGETS)" fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# CI: each target for 20 s on its seeds, which stay as they are.
fuzz-ci: fuzz-build
	fuzz/run --ci $(FUZZ_BUILD) 20 $(FUZZ_JOBS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
