# make run: install what is missing, build, and start Vocix in build/run with its data files.
# make test: the same install and build, then every test through ctest, and the
#   unit tests and a whole session again under the sanitizers.
# make bench: the benchmark table.
# make soak: one vocix through COMMANDS commands (default 300), memory and files checked.
# make install: build, then install under $(DESTDIR)$(PREFIX).
# make package: build, then the Debian package vocix_<version>_<arch>.deb in $(PACKAGE_DIR).
# make fuzz: clang and libFuzzer, then each fuzz target for FUZZ_SECONDS seconds.
BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=
PACKAGE_DIR ?= $(BUILD)
COMMANDS ?= 300

.PHONY: all deps fuzz-deps build program run test bench soak install package fuzz clean

all: build

# The package check runs again only when the list of packages changes.
DEPS_STAMP = $(BUILD)/.deps-installed
$(DEPS_STAMP): scripts/install-deps.sh
	@sh scripts/install-deps.sh
	@mkdir -p $(BUILD) && touch $@

deps: $(DEPS_STAMP)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The program alone: no tests, benchmarks or fuzz replays.
program: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target vocix -j $(JOBS)

run: program
	mkdir -p $(BUILD)/run
	cp assets/bg1.jpg assets/vocix.wav assets/vocix.mp3 $(BUILD)/run/
	cd $(BUILD)/run && ../vocix

# Everything, then the unit tests and one whole session again with
# AddressSanitizer and UndefinedBehaviorSanitizer (any report fails).
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD_SANITIZE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCIX_SANITIZE=ON
	cmake --build $(BUILD_SANITIZE) -j $(JOBS)
	cd $(BUILD_SANITIZE) && ctest --output-on-failure -j $(JOBS) -L 'unit|sanitize'

bench: build
	@sh scripts/install-deps.sh bench
	cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	$(BUILD)/bench/run-benchmarks

soak: build
	cmake --build $(BUILD) --target vocix_soak -j $(JOBS)
	$(BUILD)/bench/vocix_soak $(COMMANDS)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: build
	cpack --config $(BUILD)/CPackConfig.cmake -B "$(PACKAGE_DIR)"
	@ls "$(PACKAGE_DIR)"/vocix_*.deb

fuzz-deps:
	@sh scripts/install-deps.sh fuzz

$(FUZZ_BUILD)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DVOCIX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo

fuzz: fuzz-deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	sh scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE) $(FUZZ_BUILD)
