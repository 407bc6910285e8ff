# make run: install what is missing, build, and start Vocix in build/run with its data files.
# make test: the same install and build, then every test through ctest.
# make install: build, then install under $(DESTDIR)$(PREFIX).
# make package: build, then the Debian package vocix_<version>_<arch>.deb in $(PACKAGE_DIR).
BUILD ?= build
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

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	$(BUILD)/bench/run-benchmarks

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: build
	cpack --config $(BUILD)/CPackConfig.cmake -B "$(PACKAGE_DIR)"
	@ls "$(PACKAGE_DIR)"/vocix_*.deb

clean:
	rm -rf $(BUILD)
