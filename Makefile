# The two entry points: `make demo` and `make test`. Everything else is a step of theirs.
JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan
FUZZ := build/fuzz
# How long `make fuzz` runs each fuzz target (all at once) and `make fuzz-smoke` (one per processor at a time).
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 20

.PHONY: demo test deps release asan test-release test-asan fuzz-build fuzz fuzz-smoke bench clean

demo: release
	./scripts/demo $(RELEASE)/src/pelg

test: test-release test-asan

deps:
	./scripts/install-deps

release: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j $(JOBS)

asan: deps
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELG_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)

test-release: release
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS)

test-asan: asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)

# The libFuzzer targets of fuzz/, built with Clang, ASan and UBSan (only the layers they fuzz).
fuzz-build:
	./scripts/install-deps --fuzz
	cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DPELG_TESTS=OFF -DPELG_FUZZ=ON
	cmake --build $(FUZZ) -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	./scripts/fuzz $(FUZZ) $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	./scripts/fuzz --smoke $(FUZZ) $(FUZZ_SMOKE_SECONDS)

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELG_BENCH=ON
	cmake --build build/bench -j $(JOBS)

clean:
	rm -rf build
