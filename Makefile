# make run: install what is missing, build, and start Vocix in build/run with its data files.
# make test: the same install and build, then every test through ctest, and the
#   unit tests and a whole session again under the sanitizers.
# make install: build, then install under $(DESTDIR)$(PREFIX).
# make package: build, then the Debian package vocix_<version>_<arch>.deb in $(PACKAGE_DIR).
BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=
PACKAGE_DIR ?= $(BUILD)

.PHONY: all deps build run test bench install package clean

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

# Everything, then the unit tests and one whole session again with
# AddressSanitizer and UndefinedBehaviorSanitizer (any report fails).
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD_SANITIZE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCIX_SANITIZE=ON
	cmake --build $(BUILD_SANITIZE) -j $(JOBS)
	cd $(BUILD_SANITIZE) && ctest --output-on-failure -j $(JOBS) -L 'unit|sanitize'

bench: build
	cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	$(BUILD)/bench/run-benchmarks

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: build
	cpack --config $(BUILD)/CPackConfig.cmake -B "$(PACKAGE_DIR)"
	@ls "$(PACKAGE_DIR)"/vocix_*.deb

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE)
