# Thin wrapper around CMake and CTest.
BUILD ?= build
PREFIX ?= /usr/local
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)

SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD     ?= build-fuzz
FUZZ_SECONDS   ?= 60

.PHONY: all deps configure build install uninstall test test-sanitize lint fuzz demo bench deb clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Honours PREFIX, and DESTDIR for packagers: make install DESTDIR=/tmp/pkg PREFIX=/usr
# A setting the user changed is kept; the new default goes beside it (.new).
install:
	@scripts/install-deps.sh programs
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$(PREFIX)" >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target programs
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

# Removes what the last make install from $(BUILD) put, changed settings aside.
uninstall:
	@DESTDIR="$(DESTDIR)" cmake --build $(BUILD) --target uninstall

test: build
	@cd $(BUILD) && ctest --output-on-failure -j 4
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=10

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARA_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest --output-on-failure -j 4

# Every libFuzzer target for FUZZ_SECONDS each (clang, with ASan and UBSan).
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARA_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@rm -rf $(FUZZ_BUILD)/fuzz-stats
	@cd $(FUZZ_BUILD) && KELVARA_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --output-on-failure -j 2
	@cat $(FUZZ_BUILD)/fuzz-stats/*.txt

# clang-tidy and cppcheck over the project's own code.
lint: deps
	@scripts/lint.sh build-lint

# The programs alone, quietly, then the demo.
demo:
	@scripts/install-deps.sh demo
	@scripts/build-programs.sh $(BUILD)
	@scripts/demo.sh $(BUILD)

# Timings of the sweep and the programs on simulated buses, in their own
# RelWithDebInfo build (build-bench); prints one table. Asserts nothing.
bench:
	@scripts/install-deps.sh bench
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-bench -j $(JOBS) --target kvbench >/dev/null
	@build-bench/bin/kvbench

# The Debian packages, in the folder above the source (dpkg-buildpackage's
# place), then their check: file lists, conffiles, lintian.
deb:
	@scripts/install-deps.sh package
	@DEB_BUILD_OPTIONS="parallel=$(JOBS) $(DEB_BUILD_OPTIONS)" dpkg-buildpackage -us -uc -b
	@scripts/check-deb.sh ..

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) build-lint build-bench obj-*
	rm -rf debian/.debhelper debian/tmp debian/kelvara debian/kelvara-page debian/kelvara-mqtt debian/files \
		debian/*.substvars debian/debhelper-build-stamp
