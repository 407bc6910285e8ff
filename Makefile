# make run: install what is missing, build, and start Vocix in build/run with its data files.
# make test: the same install and build, then every test through ctest.
# make soak: one vocix through COMMANDS commands (default 300), memory and files checked.
BUILD ?= build
JOBS ?= $(shell nproc)
COMMANDS ?= 300

.PHONY: all deps build run test bench soak clean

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

soak: build
	cmake --build $(BUILD) --target vocix_soak -j $(JOBS)
	$(BUILD)/bench/vocix_soak $(COMMANDS)

clean:
	rm -rf $(BUILD)
