# brisolde: the two commands are `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PDEXTERNALS ?= $(HOME)/.local/lib/pd/extra

.PHONY: all deps hosts configure build test header-check test-asan test-tsan soak demo pictures bench install clean cross cross-test cross-host-test package package-check windows-test

all: build

deps:
	@sh scripts/deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The Pd hosts the host tests run in (scripts/hosts.sh): fetched or built once,
# kept under $(BUILD)/hosts.
hosts:
	BUILD=$(BUILD) JOBS=$(JOBS) sh scripts/hosts.sh get

test: build hosts
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600

# The library and its test kit compiled against Pd 0.53's, 0.55's and 0.56's
# headers, warnings as errors (scripts/headers.sh).
header-check: deps
	BUILD=$(BUILD) JOBS=$(JOBS) sh scripts/headers.sh

# The same tests with AddressSanitizer and UndefinedBehaviorSanitizer: the
# modules are instrumented and the host gets the sanitizer runtime preloaded.
ASAN_BUILD ?= $(BUILD)-asan
test-asan: deps hosts
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRISOLDE_SANITIZE=ON \
	  -DBRISOLDE_HOSTS_DIR=$(abspath $(BUILD))/hosts $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && BRISOLDE_PD_PRELOAD="$$(gcc -print-file-name=libasan.so)" \
	  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 900

# Two and eight libpd instances, each holding every object, interleaved and
# on threads of their own (tests/libpd/instances.cpp), the objects as modules
# and compiled in, with ThreadSanitizer: the library and the host program
# instrumented, any report fails.
TSAN_BUILD ?= $(BUILD)-tsan
test-tsan: deps hosts
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRISOLDE_TSAN=ON -DBRISOLDE_PD64=OFF -DBRISOLDE_STATIC=ON \
	  -DBRISOLDE_HOSTS_DIR=$(abspath $(BUILD))/hosts $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target brisolde-instances brisolde-instances-static
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:exitcode=66 ctest -R '^libpd[.]instances' --output-on-failure

# The validator's long run: its soak profile, then the same patch set under the
# sanitizers and with pd under valgrind's memcheck (MEMCHECK_PROFILE=quick for
# a shorter memcheck run).
soak:
	@sh scripts/deps.sh
	$(MAKE) build hosts
	ASAN_BUILD=$(ASAN_BUILD) sh tests/validator/soak.sh $(BUILD) $(JOBS)

demo: build
	$(BUILD)/tools/brisolde-render --modules $(BUILD)/brisolde --out $(BUILD)/demo examples/*.pd
	$(BUILD)/tools/brisolde-plot --out $(BUILD)/demo

# The pictures: the demo's, kept under docs/ (shown in docs/sound.md); and each help
# patch, example and the library's overview as Pd's GUI draws it (on a virtual
# display, checked as the tests check it), under docs/help/.
VERSION = $(shell sed -n 's/^project.brisolde VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
HELP_PATCHES = $(sort $(wildcard */*-help.pd)) brisolde-help.pd brisolde-meta.pd $(sort $(wildcard examples/*.pd))
pictures: demo
	mkdir -p docs docs/help
	cp $(BUILD)/demo/*.png docs/
	rm -f docs/help/*.png
	@# One Pd session a patch: a patch that plays by itself is pictured at its start.
	for p in $(HELP_PATCHES); do \
	  sh tests/drawn/drawn.sh pd $(BUILD)/brisolde $(VERSION) $(BUILD)/help-pictures --shots $(CURDIR)/docs/help \
	    $(CURDIR)/$$p || exit 1; \
	done

# Costs against the host's own objects (and the kernels alone, and each
# object on an 8- and a 16-channel cord in Pd 0.56 against as many objects);
# then each row's count for one core held in real time in the system's Pd on jackd's dummy
# driver (tools/realtime.sh, one row at a time); rewrites the tables of
# docs/performance.md. Takes a while: set BENCH_FLAGS="--seconds 10 --runs 3"
# and REALTIME_FLAGS="--seconds 10" for a quick look.
BENCH_FLAGS ?= --seconds 60 --runs 5
REALTIME_FLAGS ?= --seconds 60
bench:
	@sh scripts/deps.sh bench
	$(MAKE) build
	BUILD=$(BUILD) sh scripts/hosts.sh get 0.56
	@test -x $(BUILD)/hosts/0.56/pd || { echo "bench: the multichannel table needs the 0.56 host (above)"; exit 1; }
	@sh tools/realtime.sh --bench $(BUILD)/tools/brisolde-bench --watch $(BUILD)/tools/brisolde-jackwatch \
	  --modules $(BUILD)/brisolde --tables docs/performance.md --check
	$(BUILD)/tools/brisolde-bench --modules $(BUILD)/brisolde --callgrind $(BENCH_FLAGS) \
	  --markdown $(BUILD)/bench-results.md --tables docs/performance.md --kernels $(BUILD)/bench \
	  --multichannel-pd $(BUILD)/hosts/0.56/pd
	sh tools/realtime.sh --bench $(BUILD)/tools/brisolde-bench --watch $(BUILD)/tools/brisolde-jackwatch \
	  --modules $(BUILD)/brisolde --tables docs/performance.md $(REALTIME_FLAGS)

# The other platforms, built here (scripts/cross.sh, its jobs in
# scripts/cross/): Linux i386, arm64 and armhf, Windows i386 and x86-64, macOS
# x86_64 and arm64 (one fat module), with the Windows modules' export and
# import checks and the macOS modules' structural check; the names of
# libbrisolde.a for Windows and macOS (nothing global outside brisolde:: but
# the setup functions and the C++ runtime's weak instantiations); the unit tests on
# i386, arm64 and armhf (emulated) and the bits of every object in Debian's
# hosts of those against this build; the package of all of them, and every
# host creating every object from it; and the package's Windows modules in Pd
# for Windows under Wine.
CROSS_ARCHS ?= i386 arm64 armhf
cross: build
	BUILD=$(BUILD) JOBS=$(JOBS) sh scripts/cross.sh build
	BUILD=$(BUILD) sh scripts/cross.sh check-dlls
	BUILD=$(BUILD) sh scripts/cross.sh check-macho

cross-test: build
	BUILD=$(BUILD) JOBS=$(JOBS) sh scripts/cross.sh units $(CROSS_ARCHS)
	BUILD=$(BUILD) JOBS=$(JOBS) sh scripts/cross.sh bitexact $(CROSS_ARCHS)
	BUILD=$(BUILD) JOBS=$(JOBS) sh scripts/cross.sh check-static

# The .dek of every platform's modules: the cross builds brought up to date
# and the Windows and macOS modules checked structurally; no host is run.
package: build
	BUILD=$(BUILD) JOBS=$(JOBS) sh scripts/cross.sh package

# Every host at hand (Linux x86-64, i386, arm64 and armhf, Windows x86-64 and
# i386, and the Pd64 of each that has one) creates every object from the
# package, each from its own modules (made first if there is no package yet).
package-check: build
	BUILD=$(BUILD) JOBS=$(JOBS) sh scripts/cross.sh package-check

# The package installed by Pd's package manager (pd-deken in Pd 0.53's GUI,
# and Pd 0.55's own), then every object, help patch and example from the
# installed folder (tests/package/deken.sh; make package first).
.PHONY: package-install-test
package-install-test: build hosts
	sh tests/package/deken.sh $(BUILD)

# The bit-exactness run and every patch opened, in Pd 0.56 for Windows x86-64
# and i386 and Pd64 0.56 for Windows x86-64 (built from its release source,
# run under Wine) with the package's modules (made first if there is no
# package yet).
windows-test: build
	BUILD=$(BUILD) JOBS=$(JOBS) sh scripts/cross.sh windows

# The whole host test suite in those hosts (not in CI: the tests that pin this
# machine's C library or NaN sign fail there, as the bit-exactness run explains).
cross-host-test: build
	BUILD=$(BUILD) JOBS=$(JOBS) sh scripts/cross.sh hosttests $(CROSS_ARCHS)

install: build
	mkdir -p "$(PDEXTERNALS)/brisolde"
	cp -R $(BUILD)/brisolde/. "$(PDEXTERNALS)/brisolde/"
	@echo "installed into $(PDEXTERNALS)/brisolde"

clean:
	rm -rf $(BUILD)

# A newcomer's path, proven on a fresh Debian 13 (scripts/fresh.sh): a minbase
# root under $(BUILD)/fresh (kept a week), and in a chroot there only
# `apt-get install git make`, a clone of HEAD, `make demo` and `make test`.
.PHONY: fresh-test
fresh-test:
	BUILD=$(BUILD) JOBS=$(JOBS) sh scripts/fresh.sh
