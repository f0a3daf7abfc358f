# Set-up and test entry points; every target installs its Debian packages first.
JOBS ?= $(shell nproc)
# The tests' build, with the test seams (-DNORV_TEST_SEAMS=ON) and the tests.
BUILD ?= build
# The build a user installs: the default configuration, without test seams or tests.
SHIPPED_BUILD ?= build-shipped
# make install puts the extension where pg_config says (PG_CONFIG=/path/to/pg_config picks the
# server); make install PREFIX=DIR under DIR instead (lib/postgresql, share/postgresql/extension).
PG_CONFIG ?=
PREFIX ?=
SANITIZE_BUILD ?= build-sanitize
BENCH_BUILD ?= build-bench
TSAN_BUILD ?= build-tsan
# The tests of what threads share (the buddy allocator, the queue): their memory ordering cannot
# fail a test on x86, only ThreadSanitizer sees it. The queue's fences only order its full and
# empty checks, which ThreadSanitizer does not model (GCC's -Wtsan says so).
TSAN_TESTS ?= allocators/norv_allocators_tests array-queue/norv_array_queue_tests
TSAN_FLAGS = -fsanitize=thread -Wno-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 4

.PHONY: deps configure build shipped demo install test test-sanitize test-tsan bench fuzz-build fuzz fuzz-ci clean

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORV_TEST_SEAMS=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

shipped: deps
	cmake -S . -B $(SHIPPED_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORV_TEST_SEAMS=OFF \
	  $(if $(PREFIX),-DNORV_PG_CONFIG=OFF,$(if $(PG_CONFIG),-DNORV_PG_CONFIG=$(PG_CONFIG),-UNORV_PG_CONFIG))
	cmake --build $(SHIPPED_BUILD) -j $(JOBS)

demo: shipped
	@scripts/demo $(SHIPPED_BUILD)

install: shipped
	cmake --install $(SHIPPED_BUILD) $(if $(PREFIX),--prefix $(PREFIX))

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DNORV_SANITIZE=ON -DNORV_TEST_SEAMS=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORV_TEST_SEAMS=ON "-DCMAKE_C_FLAGS=$(TSAN_FLAGS)" \
	  "-DCMAKE_CXX_FLAGS=$(TSAN_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(notdir $(TSAN_TESTS))
	@for t in $(TSAN_TESTS); do TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/$$t || exit 1; done

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DNORV_BENCH=ON -DNORV_TEST_SEAMS=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target norv_benchmarks
	@for b in $(BENCH_BUILD)/bench/norv_bench_*; do [ -x "$$b" ] && "$$b" --benchmark_counters_tabular=true; done

# The fuzz targets need clang (libFuzzer); make fuzz FUZZ_SECONDS=600 runs each for ten minutes,
# FUZZ_TARGETS="utf8 queue" only those.
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORV_FUZZ=ON -DNORV_TEST_SEAMS=ON \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target norv_fuzzers

fuzz: fuzz-build
	FUZZ_TARGETS="$(FUZZ_TARGETS)" fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# CI: each target for 20 s on its seeds, which stay as they are.
fuzz-ci: fuzz-build
	fuzz/run --ci $(FUZZ_BUILD) 20 $(FUZZ_JOBS)

clean:
	rm -rf $(BUILD) $(SHIPPED_BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
