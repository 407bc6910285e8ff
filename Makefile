# make run: install what building and running need, build, and start Vocix in build/run
#   with its data files. No test package is installed, and the tests are not configured.
# make test: install the test packages as well, configure and build the tests, then every
#   test through ctest, and the unit tests and a whole session again under the sanitizers.
# make format: apply .clang-format to every C++ file; make format-check: fail on a slip
#   (`make test` runs it first).
# make tidy: clang-tidy with .clang-tidy over core/ platform/ engines/ sound/ shell/; any
#   finding fails (`make test` runs it too).
# make test-tsan: the tests that run threads (capture, HTTP pre-connection) under
#   ThreadSanitizer, in $(BUILD_TSAN).
# make bench: the benchmark table, also written into docs/benchmarks.md (between its markers).
# make soak: one vocix through COMMANDS commands (default 300), memory and files checked
#   (tests/soak/; `make test` runs its first 23).
# make install: build, then install under $(DESTDIR)$(PREFIX).
# make uninstall: remove what make install put under $(DESTDIR)$(PREFIX) (nothing there: says so).
# make package: build, then the Debian package vocix_<version>_<arch>.deb in $(PACKAGE_DIR).
# make fuzz: clang and libFuzzer, then each fuzz target for FUZZ_SECONDS seconds,
#   FUZZ_JOBS of them at once.
# make windows: the Windows zip $(WINDOWS_BUILD)/vocix-<version>-win64.zip, cross-built
#   with mingw-w64; the libraries come from Debian's source packages, built once
#   into a cache outside the clone (windows/build-deps.sh).
# make test-windows: the zip, then the pure-code unit tests and the real vocix.exe
#   under Wine.
BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
BUILD_TSAN ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=
PACKAGE_DIR ?= $(BUILD)
COMMANDS ?= 300
WINDOWS_BUILD ?= build-windows

.PHONY: all deps test-deps testing fuzz-deps build program run test bench soak install uninstall package fuzz clean \
  format format-check tidy test-tsan \
  windows test-windows

all: build

# The package check runs again only when the list of packages changes.
DEPS_STAMP = $(BUILD)/.deps-installed
$(DEPS_STAMP): scripts/install-deps.sh
	@sh scripts/install-deps.sh
	@mkdir -p $(BUILD) && touch $@

deps: $(DEPS_STAMP)

TEST_DEPS_STAMP = $(BUILD)/.test-deps-installed
$(TEST_DEPS_STAMP): scripts/install-deps.sh
	@sh scripts/install-deps.sh test
	@mkdir -p $(BUILD) && touch $@

test-deps: $(TEST_DEPS_STAMP)

# Configured first without the tests, whose packages `make run` does not
# install; `make test` (and what needs the tests' helpers) turns them on once
# their packages are there, and the build directory keeps them from then on.
$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF

TESTING_STAMP = $(BUILD)/.testing-configured
$(TESTING_STAMP): $(TEST_DEPS_STAMP)
	cmake -S . -B $(BUILD) -DBUILD_TESTING=ON
	touch $@

testing: $(TESTING_STAMP)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The program alone: no tests, benchmarks or fuzz replays.
program: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target vocix -j $(JOBS)

run: program
	mkdir -p $(BUILD)/run
	cp assets/bg1.jpg assets/vocix.wav assets/vocix.mp3 $(BUILD)/run/
	cd $(BUILD)/run && ../vocix

# Every C++ file of the repository, as git knows them.
CXX_SOURCES = $$(git ls-files '*.cpp' '*.h')

format: test-deps
	clang-format -i $(CXX_SOURCES)

format-check: test-deps
	clang-format --dry-run --Werror $(CXX_SOURCES)

# A build configured before compile_commands.json was asked for makes it now,
# and the sources the build makes are made first.
tidy: test-deps $(BUILD)/CMakeCache.txt
	@test -f $(BUILD)/compile_commands.json || cmake $(BUILD) >/dev/null
	@cmake --build $(BUILD) --target generated_sources >/dev/null
	sh scripts/tidy.sh $(BUILD) $(JOBS)

# Everything, then the unit tests and one whole session again with
# AddressSanitizer and UndefinedBehaviorSanitizer (any report fails).
test: format-check tidy testing
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD_SANITIZE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCIX_SANITIZE=ON
	cmake --build $(BUILD_SANITIZE) -j $(JOBS)
	cd $(BUILD_SANITIZE) && ctest --output-on-failure -j $(JOBS) -L 'unit|sanitize'

# The tests whose code runs threads of its own (the capture thread, the HTTP
# pre-connection beside a request, a chat answer's stream, the fake services'
# servers), under ThreadSanitizer: ctest's label tsan.
TSAN_TESTS = http_test http_connections_test voice_test chat_test
test-tsan: deps
	cmake -S . -B $(BUILD_TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCIX_TSAN=ON
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target $(TSAN_TESTS)
	cd $(BUILD_TSAN) && ctest --output-on-failure -j $(JOBS) -L tsan

bench: testing
	cmake --build $(BUILD) -j $(JOBS)
	@sh scripts/install-deps.sh bench
	cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	$(BUILD)/bench/run-benchmarks --write-doc docs/benchmarks.md

soak: testing
	cmake --build $(BUILD) --target vocix_soak -j $(JOBS)
	$(BUILD)/tests/soak/vocix_soak $(COMMANDS)

# Each installation keeps the list of its files, CMake's install_manifest.txt
# (paths under PREFIX, without DESTDIR), under $(BUILD)/installed/ at the path
# it was installed to: CMake rewrites its own copy at every install, `make
# package`'s included, and one build may be installed in several places.
INSTALLED = $(BUILD)/installed$$(realpath -m "$(DESTDIR)$(PREFIX)")

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	mkdir -p "$(INSTALLED)"
	cp $(BUILD)/install_manifest.txt "$(INSTALLED)/install_manifest.txt"

# Removes the files in that list and the folders of Vocix's own that they leave
# empty; nothing else, so the user's working folder stays.
uninstall:
	@manifest="$(INSTALLED)/install_manifest.txt"; \
	if [ ! -f "$$manifest" ]; then \
	  echo "make uninstall: nothing to remove: no make install from $(BUILD) into $(DESTDIR)$(PREFIX) is recorded"; \
	  exit 0; \
	fi; \
	while IFS= read -r listed || [ -n "$$listed" ]; do \
	  file="$(DESTDIR)$$listed"; \
	  if [ -f "$$file" ] || [ -L "$$file" ]; then rm -f "$$file" && echo "removed $$file"; fi; \
	  dir=$$(dirname "$$file"); \
	  if [ "$$(basename "$$dir")" = vocix ] && [ -d "$$dir" ]; then rmdir --ignore-fail-on-non-empty "$$dir"; fi; \
	done < "$$manifest"; \
	rm -f "$$manifest"

package: build
	@sh scripts/install-deps.sh package
	cpack --config $(BUILD)/CPackConfig.cmake -B "$(PACKAGE_DIR)"
	@ls "$(PACKAGE_DIR)"/vocix_*.deb

fuzz-deps:
	@sh scripts/install-deps.sh fuzz

$(FUZZ_BUILD)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DVOCIX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo

fuzz: fuzz-deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	sh scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

WINDOWS_DEPS_STAMP = $(WINDOWS_BUILD)/.deps-installed
$(WINDOWS_DEPS_STAMP): scripts/install-deps.sh
	@sh scripts/install-deps.sh windows
	@mkdir -p $(WINDOWS_BUILD) && touch $@

# The libraries' folder in the cache is handed to CMake each time: a new
# Debian version of a source package means a new folder.
windows: $(WINDOWS_DEPS_STAMP)
	deps=$$(JOBS=$(JOBS) sh windows/build-deps.sh) && \
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/windows/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DVOCIX_WINDOWS_DEPS="$$deps"
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	cd $(WINDOWS_BUILD) && cpack -G ZIP
	@ls -l $(WINDOWS_BUILD)/vocix-*-win64.zip

# The Wine prefix is made (or checked) first, so that no test waits for it.
test-windows: windows
	sh windows/wine.sh wineboot
	cd $(WINDOWS_BUILD) && ctest --output-on-failure
	cmake -S tests/wine -B $(WINDOWS_BUILD)/wine-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVOCIX_ZIP="$$(ls $(CURDIR)/$(WINDOWS_BUILD)/vocix-*-win64.zip)"
	cmake --build $(WINDOWS_BUILD)/wine-tests -j $(JOBS)
	cd $(WINDOWS_BUILD)/wine-tests && ctest --output-on-failure

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE) $(BUILD_TSAN) $(FUZZ_BUILD) $(WINDOWS_BUILD)
