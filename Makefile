# make run: install what is missing, build, and start Vocix in build/run with its data files.
# make test: the same install and build, then every test through ctest.
# make fuzz: clang and libFuzzer, then each fuzz target for FUZZ_SECONDS seconds.
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: all deps fuzz-deps build run test bench fuzz clean

all: build

deps:
	@sh scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	mkdir -p $(BUILD)/run
	cp assets/bg1.jpg assets/vocix.wav assets/vocix.mp3 $(BUILD)/run/
	cd $(BUILD)/run && ../vocix

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	$(BUILD)/bench/run-benchmarks

fuzz-deps:
	@sh scripts/install-fuzz-deps.sh

$(FUZZ_BUILD)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DVOCIX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo

fuzz: fuzz-deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	sh scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
