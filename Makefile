# The one entry to the build: each target wraps a CMake preset (CMakePresets.json) or a script of
# scripts/, once scripts/install-deps has seen to what it needs. `make`, `make run`, `make test`.
PRESET ?= release
BUILD_DIR_release = build
BUILD_DIR_debug = build-debug
BUILD_DIR_asan = build-asan
BUILD_DIR = $(BUILD_DIR_$(PRESET))

.PHONY: all deps configure build run test asan soak bench install install-strip uninstall \
        package package-check dist dist-check windows dist-windows macos-standin npm npm-check format tidy \
        clean

all: build

# Parallel jobs of the build.
JOBS ?= $(shell nproc)

# What the prerequisites are installed or checked for: building alone, unless a target that runs
# tests or makes the package asks for more.
DEPS = --build
test asan soak: DEPS =
package: DEPS = --package

deps:
	@scripts/install-deps $(DEPS)

# For the tests the tree is configured again, so that what was not there when it was first
# configured (GoogleTest, MinGW-w64) is looked for anew.
configure: deps
	@test -f $(BUILD_DIR)/CMakeCache.txt || cmake --preset $(PRESET)
	@test -n "$(DEPS)" || cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Standard output carries the monitor's lines alone (`make run | jq .`): what the build prints goes
# to standard error.
run:
	@$(MAKE) --no-print-directory build >&2
	@$(BUILD_DIR)/fontpulse

test: build
	@ctest --preset $(PRESET) --label-exclude soak-long

# Sanitizer reports land in build-asan/sanitizer-reports/ (the monitor's own standard error is a
# null device); any report there fails the run, even from a test that passed.
asan:
	@rm -f build-asan/sanitizer-reports/*
	@$(MAKE) --no-print-directory test PRESET=asan
	@if ls build-asan/sanitizer-reports/* >/dev/null 2>&1; then \
	  cat build-asan/sanitizer-reports/*; echo "sanitizer reports above"; exit 1; fi

soak: build
	@ctest --preset $(PRESET) --label-regex soak-long

# `make bench QUICK=1` (or run_bench.py --quick): the peers alone, in a short run.
bench:
	@scripts/install-deps --bench
	@$(MAKE) --no-print-directory build
	@cmake --preset $(PRESET) >/dev/null
	@FONTPULSE_BENCH_QUICK=$(QUICK) cmake --build --preset $(PRESET) --target bench -j $(JOBS)

# The GNU directories under PREFIX; DESTDIR stages the whole tree somewhere else, as packagers do.
PREFIX ?= /usr/local
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

install-strip: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" --strip

# Removes what `make install` put there, for the same PREFIX and DESTDIR.
uninstall: build
	@DESTDIR="$(DESTDIR)" scripts/uninstall $(BUILD_DIR) "$(PREFIX)"

# The Debian package, in $(BUILD_DIR)/package/.
package: build
	@cd $(BUILD_DIR) && cpack -G DEB

# Runs lintian of Debian 12 and 13 on the package (an error or a warning fails), then installs it
# on a minimal Debian made for the purpose, runs it, and removes it (root).
package-check: package
	@scripts/check-package $(BUILD_DIR)/package/fontpulse_*.deb

# The self-contained binary for applications that ship it (libstdc++ and libgcc linked in), built
# in build-dist/ and laid out with its manual page, README and examples in build/dist/. Where the
# system's glibc is newer than Debian 12's, it is built in a Debian 12 root instead (root).
dist:
	@scripts/build-dist $(JOBS)

# Runs that binary on minimal Debian 13 and unstable systems that hold only libfontconfig1 (root).
dist-check: dist
	@scripts/check-dist build/dist/fontpulse-*-linux-*.tar.gz

# The Windows executable, cross-built with MinGW-w64: build-windows/fontpulse.exe (statically
# linked), and, where GoogleTest's sources are installed, the core's unit tests built for Windows
# beside it (`ctest --preset windows` runs them under Wine). `make test` builds and runs its own
# copy of both.
windows:
	@scripts/install-deps --windows
	@test -f build-windows/CMakeCache.txt || cmake --preset windows
	@cmake --build --preset windows -j $(JOBS)

# The monitor on the macOS backend, built on Linux against the tests' stand-in of CoreFoundation
# and CoreText: build/macos-standin/fontpulse, driven through FONTPULSE_STANDIN_FAMILIES,
# FONTPULSE_STANDIN_CENTRE and FONTPULSE_STANDIN_LIVE (see docs/platforms.md). `make test`
# builds the same tree and runs its tests on it. On a Mac, `make` builds the real one.
macos-standin:
	@scripts/install-deps --build
	@cmake -S . -B build/macos-standin -DFONTPULSE_PLATFORM=macos -DFONTPULSE_BUILD_TESTS=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFONTPULSE_WARNINGS_AS_ERRORS=$${FONTPULSE_WERROR:-OFF} >/dev/null
	@cmake --build build/macos-standin -j $(JOBS)

# The Windows release: build/dist/fontpulse-VERSION-windows-x86_64.zip, the executable beside the
# README, the licence and SHA256SUMS.
dist-windows: windows
	@scripts/make-dist-windows build-windows build/dist

# The npm packages, made from the binary distributions: build/npm/fontpulse-VERSION.tgz, the
# JavaScript, and linux-x64/fontpulse-linux-x64-VERSION.tgz and win32-x64/fontpulse-win32-x64-
# VERSION.tgz beside it, the binaries that npm installs only where each runs.
# A Node.js from elsewhere than Debian brings its own npm.
# On a Mac it packs @fontpulse/darwin-arm64 and @fontpulse/darwin-x64 instead, from the binary of
# `make` (scripts/pack-npm-darwin).
ifeq ($(shell uname -s),Darwin)
npm: build
	@command -v npm >/dev/null || scripts/install-deps --npm
	@scripts/pack-npm-darwin $(BUILD_DIR) build/npm
else
npm: dist dist-windows
	@command -v npm >/dev/null || scripts/install-deps --npm
	@scripts/pack-npm build/dist build/npm
endif

# Installs those packages into scratch applications, with the install commands that the READMEs
# give too, and watches a font change through them (tests/node/tarballs/).
npm-check: npm
	@FONTPULSE_NPM_DIR=build/npm FONTPULSE_TEST_BINARY=$$(echo build/dist/fontpulse-*-linux-*/bin/fontpulse) \
	  node --test tests/node/tarballs/

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

tidy: build
	@clang-tidy -p $(BUILD_DIR) --quiet $$(git ls-files 'src/*.cpp')

clean:
	@rm -rf build build-debug build-asan build-clang build-dist build-windows
