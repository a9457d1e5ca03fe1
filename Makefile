# Front door of the build: `make run` and `make test` do all the set-up they need.
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all deps build run test test-plain test-asan test-tsan bench fuzz install clean windows test-windows deb

all: build

deps:
	@./scripts/install-deps.sh

# The dev preset of CMakePresets.json (RelWithDebInfo); BUILD picks another folder.
build: deps
	cmake --preset dev -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

# Only the two programs, in a Release build of their own (build-run: no tests, no
# benchmarks), with only what building and running them needs.
run:
	@./scripts/install-deps.sh --run
	@./scripts/run.sh build-run

# Our CI: the source checks, then the ci, asan-ubsan and tsan presets with warnings as
# errors, the fuzzers and the Windows stage.
test: deps
	@./scripts/test.sh

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVIMORA_BUILD_BENCH=ON >/dev/null
	cmake --build build-bench -j$(JOBS)

# FUZZ_SECONDS per fuzzer (default 60); FUZZ_TARGETS picks some of: png ini cli.
fuzz: deps
	@./scripts/fuzz.sh

# The Windows programs, cross-built with mingw-w64 into build-win/bin, the portable zip and
# the installer build-win/vimora-VERSION-setup.exe (README, "Windows" and "Packages").
windows:
	@./scripts/windows-build.sh

# windows, then its checks under wine on a private X server.
test-windows:
	@./scripts/test-windows.sh

install: build
	cmake --install $(BUILD)

# The Debian package, build-deb/vimora_VERSION_amd64.deb, checked by lintian (README,
# "Packages"); scripts/test-deb.sh also installs it in a fresh Debian root.
deb:
	@./scripts/install-deps.sh --deb
	@./scripts/make-deb.sh build-deb

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz build-win build-run build-deb
