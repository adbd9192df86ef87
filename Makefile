# The two commands of the README: `make run` and `make test`.
SHELL := /bin/bash
.PHONY: setup frontend build build-test run test bench fuzz clean

setup:
	bash scripts/setup

frontend: setup
	@if [[ -f frontend/package.json ]]; then cd frontend && npm run build; fi

build: frontend
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAROND_TESTS=OFF
	ninja -C build

build-test: frontend
	cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAROND_TEST_BUILD=ON \
	  -DTESSAROND_LEGACY_SECRET_KEY=0123456789abcdef0123456789abcdef
	ninja -C build-test

run: build
	bash scripts/run

# scripts/test builds what it runs (the front end, the release build and the
# test builds) as steps of its own, each timed.
test: setup
	bash scripts/test

bench: build
	bash scripts/bench full

# Every fuzz target for FUZZ_SECONDS (default 180) each; see tests/fuzz/README.md.
fuzz: setup
	bash scripts/fuzz

clean:
	rm -rf build build-test build-asan build-tsan build-fuzz
