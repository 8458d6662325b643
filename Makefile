# The two set-up commands: `make run` and `make test`. Every build tree comes
# from a preset of CMakePresets.json (`cmake --preset NAME`) and is built once:
#   release   build/release    `make run`, the amd64 package, the stress driver
#   test      build/test       ASan + UBSan, every native test
#   fuzz      build/fuzz       libFuzzer targets (clang)
#   tsan      build/tsan       the relay's tests under ThreadSanitizer
#   windows   build-windows    MinGW-w64 cross build, tests under wine
#   arm64     build-arm64      aarch64 cross build, tests under qemu
#   bench     build/bench      the relay benchmark
# `make test` is the check before each commit: the native program's tests,
# the page in Chromium, stress-short and fuzz-smoke. `make check` is the full
# check that CI runs: `make test`, then TSan, Windows under wine, arm64 under
# qemu and the Debian packages.
# Build and test jobs: every core this process may use (nproc follows taskset
# and cgroup CPU sets), but no more than one per 1.5 GiB of free memory (a
# sanitizer compile takes up to 1.2 GiB); the scripts that build take it
# from the environment.
ifeq ($(origin JOBS),undefined)
JOBS := $(shell n=$$(nproc 2>/dev/null || echo 2); \
	m=$$(awk '/^MemAvailable:/ {print int($$2 / 1572864)}' /proc/meminfo 2>/dev/null); \
	[ -n "$$m" ] && [ "$$m" -ge 1 ] && [ "$$m" -lt "$$n" ] && n=$$m; echo $$n)
endif
export JOBS
# The native tests mostly wait on sockets and child processes: at twice the
# cores they keep both busy (586 tests: 2.5 min instead of 4 on 2 cores).
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
RELEASE_DIR := build/release
TEST_DIR := build/test
WINDOWS_DIR := build-windows
ARM64_DIR := build-arm64
DEB_DIR := build-deb

.PHONY: run build test check deps test-deps clean
.PHONY: test-native test-tsan stress stress-short fuzz fuzz-smoke bench
.PHONY: windows windows-deps windows-build windows-test
.PHONY: arm64-deps arm64-build arm64 arm64-test deb-deps deb deb-test

deps:
	scripts/install-deps build

test-deps:
	scripts/install-deps test

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build
	./$(RELEASE_DIR)/velderhop

# Before each commit.
test: test-native
	$(MAKE) stress-short
	$(MAKE) fuzz-smoke

# Everything CI checks; each tree is built once.
check: test
	$(MAKE) test-tsan
	$(MAKE) windows-test
	$(MAKE) arm64-test
	$(MAKE) deb-test

# The ASan + UBSan build and every native test: unit, e2e, the page in Chromium.
test-native: test-deps
	cmake --preset test
	cmake --build --preset test -j $(JOBS)
	ctest --preset test -j $(TEST_JOBS)

# The relay's concurrency under ThreadSanitizer.
test-tsan: test-deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	build/tsan/tests/async/async_tests
	build/tsan/tests/relay/relay_tests

windows-deps:
	scripts/install-deps windows

# The cross build (MinGW-w64, Release); its e2e tests drive the native
# e2e_tests of build/test against velderhop.exe.
windows-build: windows-deps
	cmake --preset windows

windows: windows-build
	cmake --build --preset windows -j $(JOBS) --target velderhop
	scripts/windows-package $(WINDOWS_DIR)

windows-test: windows
	cmake --build --preset windows -j $(JOBS)
	JOBS=$(JOBS) scripts/windows-test $(WINDOWS_DIR)

# arm64 (Raspberry Pi OS, Debian arm64): cross-built, tests under qemu-user.
# The same tree builds the packaged arm64 program.
arm64-deps:
	scripts/install-deps arm64

arm64-build: arm64-deps
	cmake --preset arm64

arm64: arm64-build
	cmake --build --preset arm64 -j $(JOBS) --target velderhop

arm64-test: arm64
	cmake --build --preset arm64 -j $(JOBS)
	ctest --preset arm64 -j $(JOBS)

deb-deps:
	scripts/install-deps build deb

# The amd64 program is the release tree's (`make run`'s), linked with the
# static runtime; the arm64 one comes from build-arm64.
deb: deb-deps build arm64
	scripts/make-deb amd64 $(RELEASE_DIR)/velderhop $(DEB_DIR)
	scripts/make-deb arm64 $(ARM64_DIR)/velderhop $(DEB_DIR)

# The packages' contents, architectures, lintian and systemd-analyze.
deb-test: deb
	scripts/check-deb $(DEB_DIR)

clean:
	rm -rf build $(WINDOWS_DIR) $(ARM64_DIR) $(DEB_DIR)

# The relay benchmark against nginx's UDP proxy (docs/benchmarks.md).
bench:
	scripts/install-deps build bench
	scripts/bench-relay

# The stress and fault suite (docs/reliability.md) against the Release build,
# in a network namespace of its own; STRESS_SECONDS scales the timed cases.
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
# The targets run side by side, JOBS at a time.
FUZZ_SECONDS ?= 60
FUZZ_SMOKE_SECONDS ?= 10

fuzz:
	scripts/install-deps fuzz
	JOBS=$(JOBS) scripts/fuzz run $(FUZZ_SECONDS)

fuzz-smoke:
	scripts/install-deps fuzz
	JOBS=$(JOBS) scripts/fuzz smoke $(FUZZ_SMOKE_SECONDS)
