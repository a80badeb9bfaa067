# The two entry points: `make run` and `make test`. Everything else is a helper of those.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
UI_STAMP := ui/dist/index.html

.PHONY: run test test-stages bootstrap ui build build-test test-cpp lint-test test-ui test-e2e test-window test-limits format format-check lint bench clean

bootstrap:
	@bash scripts/bootstrap

# The page is built again only when a file of it is newer than the last build: an unchanged
# page leaves ui/dist as it is, so nothing is embedded or linked again.
UI_SOURCES := $(wildcard $(shell git ls-files -co --exclude-standard ui 2>/dev/null || \
  find ui \( -name node_modules -o -name dist -o -name test-results -o -name ".*-dist" \) -prune \
  -o -type f -print))

$(UI_STAMP): $(UI_SOURCES) | bootstrap
	@cd ui && npm run --silent build || { rm -f dist/index.html; exit 1; }

ui: bootstrap $(UI_STAMP)

# The product alone: the tests are built by build-test. Configured once; Ninja re-runs CMake
# itself when a list of the build changes. One build of build/dev at a time (a `make run` beside
# a `make test` waits for the other's).
build: ui
	@mkdir -p build && flock build/.dev.lock bash -c '{ [ -f build/dev/build.ninja ] || \
	  cmake --preset dev >/dev/null; } && cmake --build build/dev -j $(JOBS) --target nebrix'

build-test: ui
	@cmake --preset test >/dev/null
	@cmake --build build/test -j $(JOBS)

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then ./build/dev/src/nebrix; else ./build/dev/src/nebrix --serve; fi

test: format-check
	@$(MAKE) --no-print-directory -j 5 --output-sync=target test-stages
	@$(MAKE) --no-print-directory test-limits

# Stages that share no state run side by side, each as soon as what it needs is built: the
# page's checks and Vitest beside the C++ build, then the C++ tests, the lint (a finding fails
# like a failing test), Chromium and the window. Each stage's output is shown whole when it ends.
test-stages: test-cpp lint-test test-ui test-e2e test-window

test-cpp: build-test
	@cd build/test && ctest --output-on-failure -j $(JOBS) --timeout 900

test-ui: ui
	@if [ -f ui/package.json ]; then cd ui && npm run --silent check && npm run --silent test; fi

test-e2e: build-test
	@if [ -f ui/package.json ]; then cd ui && NEBRIX_BIN=$(CURDIR)/build/test/src/nebrix npm run --silent e2e; fi

# The native window driven through WebKitWebDriver; each window starts on its own Xvfb display.
test-window: build-test
	@if [ -f ui/package.json ]; then cd ui && NEBRIX_BIN=$(CURDIR)/build/test/src/nebrix \
	  npx playwright test -c playwright.window.config.ts; fi

# Exports under a small address space, in the product as `make run` runs it: the sanitizers of
# the test build reserve terabytes of address space, so no limit can be set on it. `make test`
# runs it after the other stages: a second build and exports that fill the memory they are given
# would starve the side-by-side stages' processes.
test-limits: build
	@python3 tests/limits/run build/dev/src/nebrix build/limits

format:
	@git ls-files '*.cpp' '*.hpp' | xargs -r clang-format-19 -i

format-check: bootstrap
	@git ls-files '*.cpp' '*.hpp' | xargs -r clang-format-19 --dry-run --Werror

lint: build
	@run-clang-tidy-19 -quiet -p build/dev $(CURDIR)/src/

# The lint on the test build's compile database, so it needs no build of its own. Only the
# findings are shown; the whole output stays in build/test/lint.log.
lint-test: build-test
	@run-clang-tidy-19 -quiet -j $(JOBS) -p build/test $(CURDIR)/src/ >build/test/lint.log 2>&1 \
	  || { grep -A3 ': error: ' build/test/lint.log; \
	       echo "lint: findings above (whole output: build/test/lint.log)"; exit 1; }

# Benchmarks build with the release flags (no sanitizers) in their own folder, then run.
bench: bootstrap
	@cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DNEBRIX_BENCH=ON -DNEBRIX_TESTS=OFF >/dev/null
	@cmake --build build/bench --target benches -j $(JOBS)
	@bench/csv/run

clean:
	@rm -rf build ui/dist
