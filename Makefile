# The two set-up commands: `make run` and `make test`.
# `make windows` cross-builds the Windows release (build-windows/velderhop.exe
# and build-windows/velderhop-windows.zip); `make windows-test` runs the
# Windows build's tests under wine. `make deb` writes the Debian packages
# build-deb/velderhop_<version>_amd64.deb and _arm64.deb (the arm64 program
# cross-built); `make arm64-test` runs the arm64 tests under qemu. `make test`
# runs every platform's tests and checks the packages.
JOBS ?= 2
RELEASE_DIR := build/release
TEST_DIR := build/test
WINDOWS_DIR := build-windows
# The native e2e tests, which the Windows build runs against velderhop.exe.
E2E_HARNESS ?= $(CURDIR)/$(TEST_DIR)/tests/e2e/e2e_tests

.PHONY: run build test test-tsan deps test-deps clean
.PHONY: windows windows-deps windows-build windows-test
.PHONY: arm64-deps arm64-build arm64 arm64-test deb-deps deb deb-test

deps:
	scripts/install-deps build

test-deps:
	scripts/install-deps test

build: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	./$(RELEASE_DIR)/velderhop

test: test-deps
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DVELDERHOP_SANITIZERS=address,undefined \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) stress-short
	$(MAKE) test-tsan
	$(MAKE) fuzz-smoke
	$(MAKE) windows-test
	$(MAKE) arm64-test
	$(MAKE) deb-test

windows-deps:
	scripts/install-deps windows

# Configures the cross build (MinGW-w64, Release, tests run under wine).
windows-build: windows-deps
	cmake -S . -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DVELDERHOP_E2E_HARNESS=$(E2E_HARNESS)

windows: windows-build
	cmake --build $(WINDOWS_DIR) -j $(JOBS) --target velderhop
	scripts/windows-package $(WINDOWS_DIR)

windows-test: windows
	cmake --build $(WINDOWS_DIR) -j $(JOBS)
	JOBS=$(JOBS) scripts/windows-test $(WINDOWS_DIR)

# arm64 (Raspberry Pi OS, Debian arm64): cross-built, tests under qemu-user.
# The same tree builds the packaged program, so `make deb` after `make test`
# compiles nothing twice.
ARM64_DIR := build-arm64
DEB_DIR := build-deb
DEB_AMD64_DIR := build/deb-amd64
arm64-deps:
	scripts/install-deps arm64

arm64-build: arm64-deps
	cmake -S . -B $(ARM64_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DVELDERHOP_STATIC_RUNTIME=ON

arm64: arm64-build
	cmake --build $(ARM64_DIR) -j $(JOBS) --target velderhop

arm64-test: arm64
	cmake --build $(ARM64_DIR) -j $(JOBS)
	cd $(ARM64_DIR) && ctest --output-on-failure -j $(JOBS)

deb-deps:
	scripts/install-deps build deb

deb: deb-deps arm64
	cmake -S . -B $(DEB_AMD64_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVELDERHOP_STATIC_RUNTIME=ON
	cmake --build $(DEB_AMD64_DIR) -j $(JOBS) --target velderhop
	scripts/make-deb amd64 $(DEB_AMD64_DIR)/velderhop $(DEB_DIR)
	scripts/make-deb arm64 $(ARM64_DIR)/velderhop $(DEB_DIR)

# The packages' contents, architectures, lintian and systemd-analyze.
deb-test: deb
	scripts/check-deb $(DEB_DIR)

# The relay's concurrency under ThreadSanitizer.
TSAN_DIR := build/tsan
test-tsan:
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVELDERHOP_SANITIZERS=thread -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
	cmake --build $(TSAN_DIR) -j $(JOBS) --target relay_tests
	$(TSAN_DIR)/tests/relay/relay_tests

clean:
	rm -rf build $(WINDOWS_DIR) $(ARM64_DIR) $(DEB_DIR)

# The relay benchmark against nginx's UDP proxy (docs/benchmarks.md).
.PHONY: bench
bench:
	scripts/install-deps build bench
	scripts/bench-relay

# The stress and fault suite (docs/reliability.md) against the Release build,
# in a network namespace of its own; STRESS_SECONDS scales the timed cases.
.PHONY: stress stress-short
stress: build
	scripts/install-deps stress
	VELDERHOP_BUILD=$(RELEASE_DIR) scripts/stress

# Its short form, which `make test` runs against the sanitizer build.
stress-short:
	scripts/install-deps stress
	VELDERHOP_BUILD=$(TEST_DIR) SANITIZED=1 scripts/stress --short

# libFuzzer targets under fuzz/ (clang, ASan + UBSan; build/fuzz). `make fuzz`
# runs each for FUZZ_SECONDS and prints its figures; `make fuzz-smoke` (part of
# `make test`) replays every stored input and fuzzes each for FUZZ_SMOKE_SECONDS.
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 10
.PHONY: fuzz fuzz-smoke
fuzz:
	scripts/install-deps fuzz
	JOBS=$(JOBS) scripts/fuzz run $(FUZZ_SECONDS)

fuzz-smoke:
	scripts/install-deps fuzz
	JOBS=$(JOBS) scripts/fuzz smoke $(FUZZ_SMOKE_SECONDS)
