# make test   installs what is missing, builds every configuration and runs
#             every suite (host with ASan+UBSan, host with TSan for the
#             threaded suites, the fuzz targets briefly, Windows under wine).
# make bench  builds the optimised benchmarks (build/host-release/bench).
# A second `make test` with nothing changed only re-runs the suites.

SHELL := /bin/bash
JOBS ?= $(shell nproc)

# Debian 12 packages the builds and tests need.
PACKAGES := cmake ninja-build g++ make python3 python3-yaml openssl \
            libgtest-dev libgmock-dev googletest libbenchmark-dev \
            clang libclang-rt-14-dev \
            g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev \
            wine wine64 xvfb xauth

.PHONY: test deps host host-tsan host-fuzz windows bench clean fuzz-long

test: deps
	@status=0; \
	for p in host host-tsan host-fuzz windows; do \
	  echo "=== $$p ==="; \
	  $(MAKE) --no-print-directory $$p || status=1; \
	done; \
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

# Configure once; later builds re-run CMake by themselves when a CMake file
# or the set of source files changes.
build/%/CMakeCache.txt:
	cmake --preset $* >/dev/null

host host-tsan host-fuzz windows: %: build/%/CMakeCache.txt
	cmake --build --preset $* -j $(JOBS)
	ctest --preset $* -j $(JOBS)

# make fuzz-long  runs every fuzz target for FUZZ_MINUTES minutes (default 5),
#                 FUZZ_JOBS at a time, with its seeds and word list; what each
#                 finds stays in build/host-fuzz/fuzz/corpus/<name> for the next run.
FUZZ_MINUTES ?= 5
FUZZ_JOBS ?= 1
fuzz-long: build/host-fuzz/CMakeCache.txt
	cmake --build --preset host-fuzz -j $(JOBS)
	@for src in fuzz/*/*/fuzz_*.cpp; do \
	  name=$$(basename $$src .cpp); name=$${name#fuzz_}; dir=$$(dirname $$src); \
	  args="-max_total_time=$$(( $(FUZZ_MINUTES) * 60 )) -timeout=10 -rss_limit_mb=2048"; \
	  [ -f $$dir/corpus/$$name.dict ] && args="$$args -dict=$$dir/corpus/$$name.dict"; \
	  mkdir -p build/host-fuzz/fuzz/corpus/$$name; args="$$args build/host-fuzz/fuzz/corpus/$$name"; \
	  [ -d $$dir/corpus/$$name ] && args="$$args $$dir/corpus/$$name"; \
	  echo "$$name $$args"; \
	done | xargs -P $(FUZZ_JOBS) -L 1 sh -c 'log=build/host-fuzz/fuzz/$$0.log; echo "=== $$0 ($$log)"; \
	  build/host-fuzz/fuzz/fuzz_$$0 -artifact_prefix=build/host-fuzz/fuzz/$$0- "$$@" >/dev/null 2>$$log || \
	  { echo "FAILED: $$0, see $$log"; exit 1; }'

bench: build/host-release/CMakeCache.txt
	cmake --build --preset host-release -j $(JOBS)

clean:
	rm -rf build
