# The two entry points: `make demo` and `make test`. Everything else is a step of theirs.
JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan

.PHONY: demo test deps release asan test-release test-asan bench clean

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

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELG_BENCH=ON
	cmake --build build/bench -j $(JOBS)

clean:
	rm -rf build
