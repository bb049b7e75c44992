# The entry points: `make demo`, `make test` (the whole suite, as CI runs it) and
# `make check` (the quick tier, for daily work). Everything else is a step of theirs.
JOBS ?= $(shell nproc)
RELEASE := build/release
# One Clang build with ASan and UBSan serves the sanitizer tests and the fuzz targets.
# It compiles each test file on its own (the release build batches them), so a
# file that leans on a neighbour in its batch fails to build.
ASAN := build/asan
# How long `make fuzz` and `make fuzz-smoke` run each fuzz target (JOBS targets at a time).
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 5
# The builds of make test stay free of warnings: any warning fails them.
WERROR ?= ON
# Where a compiler cache is installed, the builds use it: what another clone or
# a cleaned build compiled before is not compiled again (CCACHE= leaves it out).
CCACHE ?= $(shell command -v ccache)
LAUNCHER = -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE)

.PHONY: demo test check check-layers check-names check-packages deps deps-clang deps-peers release asan test-release test-asan fuzz fuzz-smoke bench fresh clean

demo: release
	./scripts/demo $(RELEASE)/src/pelg

# The release build comes first, on every processor. Its tests then run side by
# side with the sanitizer build, which runs at the lowest priority and so takes
# only the processor time the tests leave idle (waiting on the network, on
# other programs, on time-outs) without slowing them. The sanitizer tests run
# the same way beside the naming check; the fuzz smoke follows with the
# processors to itself. (The output of two steps side by side is shown a step
# at a time, not interleaved.)
test: check-layers deps deps-clang deps-peers
	$(MAKE) release
	$(MAKE) -j2 --output-sync=target test-release asan BUILD_PRIORITY="nice -n 19"
	$(MAKE) check-packages
	$(MAKE) -j2 --output-sync=target test-asan check-names CHECK_PRIORITY="nice -n 19"
	$(MAKE) fuzz-smoke

# For daily work: the release build and its tests without the long ones and
# without the online ones (the labels "long" and "online" of
# tests/CMakeLists.txt), a subset of make test that installs nothing from the
# npm registry and runs no program fetched from it.
check: check-layers deps-peers release
	$(CTEST) --test-dir $(RELEASE) -LE '^(long|online)$$'; status=$$?; ./scripts/skipped $(RELEASE); exit $$status

# Prefixed to a build command: how `make test` runs one build while tests run.
BUILD_PRIORITY ?=

# Every file includes headers only of the layers its own layer links, and each
# layer links only what its files include (src/*/CMakeLists.txt).
check-layers:
	./scripts/check-layers

# Every data member, type, parameter, function and namespace is named by the
# rules of .clang-tidy. The check reads the sanitizer build's compile commands
# and its record of what each file included (a file unchanged since it passed
# is not checked again).
check-names: deps-clang asan
	$(CHECK_PRIORITY) ./scripts/check-names $(JOBS) $(ASAN)

# Prefixed to the naming check: how `make test` runs it while tests run.
CHECK_PRIORITY ?=

# Every file the builds read outside the tree (their compilers' records of it)
# comes with a package that install-deps installs or brings in: on a new
# machine it is there too.
check-packages:
	./scripts/check-packages $(RELEASE) $(ASAN)

deps:
	./scripts/install-deps

deps-clang:
	./scripts/install-deps --clang

deps-peers:
	./scripts/install-deps --peers

release: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELG_WERROR=$(WERROR) $(LAUNCHER)
	cmake --build $(RELEASE) -j $(JOBS)

asan: deps-clang
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DPELG_FUZZ=ON -DPELG_UNITY_TESTS=OFF -DPELG_WERROR=$(WERROR) $(LAUNCHER)
	$(BUILD_PRIORITY) cmake --build $(ASAN) -j $(JOBS)

# A build's tests, each suite's in a new order each run (the seed is printed, and
# GTEST_RANDOM_SEED=<it> repeats one), so that no test leans on another having run
# before it; then each test that skipped, with its reason, on a line of
# its own (ctest runs a suite at a time and does not show them). The output of a
# suite that passed is kept whole in the log that the reasons are read from.
CTEST = ctest --output-on-failure --test-output-size-passed 1048576 -j $(JOBS)

test-release: release
	GTEST_SHUFFLE=1 $(CTEST) --test-dir $(RELEASE); status=$$?; ./scripts/skipped $(RELEASE); exit $$status

# The sanitizer run leaves the tests labelled "release" to the release run
# (tests/CMakeLists.txt says which and why).
test-asan: asan
	GTEST_SHUFFLE=1 ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  $(CTEST) --test-dir $(ASAN) -LE release; status=$$?; ./scripts/skipped $(ASAN); exit $$status

# The libFuzzer targets of fuzz/: each for FUZZ_SECONDS growing fuzz/corpus-work/,
# or (smoke) each for FUZZ_SMOKE_SECONDS on its committed seeds alone.
fuzz: asan
	JOBS=$(JOBS) ./scripts/fuzz $(ASAN) $(FUZZ_SECONDS)

fuzz-smoke: asan
	JOBS=$(JOBS) ./scripts/fuzz --smoke $(ASAN) $(FUZZ_SMOKE_SECONDS)

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELG_BENCH=ON
	cmake --build build/bench -j $(JOBS)

# make demo and make test as a new user runs them on a new Debian 12 machine
# (scripts/fresh-machine: root is needed, through sudo).
fresh:
	JOBS=$(JOBS) ./scripts/fresh-machine

clean:
	rm -rf build
