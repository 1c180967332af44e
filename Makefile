# make test   installs what is missing, builds every configuration and runs
#             every suite (host with ASan+UBSan, host with TSan for the
#             threaded suites, the fuzz targets briefly, Windows under wine).
# make run    installs what is missing, builds dizureruz.exe and runs it under
#             wine against the sample box (closing the window ends both).
# make bench  builds the optimised benchmarks (build/host-release/bench).
# make fuzz-long  runs every fuzz target for minutes (FUZZ_SECONDS, default
#             480) before a release; corpora grow in build/host-fuzz.
# A second `make test` with nothing changed only re-runs the suites.

SHELL := /bin/bash
JOBS ?= $(shell nproc)
# The test programs wait on wine, sockets and timers for much of their run:
# twice as many at once as there are processors keeps the processors busy
# (two cores: Windows suites 379 s -> 249 s, host suites 415 s -> 366 s).
# Fuzz targets run for a fixed time each and get a processor each.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))

# Debian 12 packages the builds and tests need.
PACKAGES := cmake ninja-build g++ make python3 python3-yaml python3-cryptography python3-mpmath python3-pil icc-profiles-free openssl ffmpeg libjpeg-turbo-progs \
            libgtest-dev libgmock-dev googletest libbenchmark-dev \
            clang libclang-rt-14-dev \
            g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev \
            wine wine64 xvfb xauth libgl1-mesa-dri libglx-mesa0 xdotool imagemagick x11-utils

.PHONY: test deps run host host-tsan host-fuzz windows tools-py bench fuzz-long clean

# A failed run ends with why each failed test failed, so that a log cut to its
# head and tail still names them; every run ends with the entries that passed
# only when run again, each with why its failed run failed, so that a retry
# never hides a race.
test: deps
	@status=0; failed=""; \
	for p in host host-tsan host-fuzz windows tools-py; do \
	  echo "=== $$p ==="; \
	  $(MAKE) --no-print-directory $$p || { status=1; failed="$$failed $$p"; }; \
	done; \
	for p in $$failed; do \
	  [ ! -d build/$$p ] || { echo "=== failures of $$p ==="; tools/ctest-failures build/$$p; }; \
	done; \
	retried=""; \
	for p in host host-tsan host-fuzz windows; do \
	  r=$$([ ! -d build/$$p ] || tools/ctest-failures --retried build/$$p); \
	  [ -z "$$r" ] || { retried=1; echo "=== passed only when run again: $$p ==="; echo "$$r"; }; \
	done; \
	[ -n "$$retried" ] || echo "=== no entry needed a second run ==="; \
	exit $$status

deps:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  if [ "$$(id -u)" = 0 ]; then sudo=""; else sudo=sudo; fi; \
	  $$sudo apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -q --no-install-recommends $$missing; \
	fi

# The viewer under wine against the sample box (closing the window ends both).
run: deps
	tools/viewer/run-with-samplebox.sh

# Configure once; later builds re-run CMake by themselves when a CMake file
# or the set of source files changes.
build/%/CMakeCache.txt:
	cmake --preset $* >/dev/null

# A Windows entry that fails runs once more: under wine on a loaded machine a
# program can die of its host (wine, the tool bridge, the X server) rather than
# of the code. Each failed run stays in the log, and `make test` ends with
# every entry that needed its second run and why its first failed
# (tools/ctest-failures --retried).
host host-tsan host-fuzz windows: %: build/%/CMakeCache.txt
	cmake --build --preset $* -j $(JOBS)
	ctest --preset $* -j $(if $(filter host-fuzz,$*),$(JOBS),$(TEST_JOBS)) $(if $(filter windows,$*),--repeat until-pass:2)

# The python test tools (the sample box, the failure listing) have tests of their own.
tools-py:
	python3 -m unittest discover -s tools/samplebox -p 'test_*.py'
	python3 -m unittest discover -s tools/rtsp -p 'test_*.py'
	python3 -m unittest discover -s tools -p 'test_ctest_failures.py'

FUZZ_SECONDS ?= 480
fuzz-long: deps build/host-fuzz/CMakeCache.txt
	cmake --build --preset host-fuzz -j $(JOBS)
	tools/fuzz-long $(FUZZ_SECONDS) $(JOBS)

bench: build/host-release/CMakeCache.txt
	cmake --build --preset host-release -j $(JOBS)

clean:
	rm -rf build
