# The two set-up commands: `make run` builds and starts the program,
# `make test` builds and runs every test. Both install missing packages first
# (make run only what the build needs).
JOBS ?= $(shell nproc)
# The program's words for make run reach it as words: no globbing, no
# substitution (ARGS='*.PPC ~LAMER*' are masks for the program, not the shell).
export ARGS

.PHONY: run test test-release test-nowindow sanitize tsan format-check tidy fuzz bench deps deps-build deps-web build \
        release server package test-install test-services clean web test-web compat serve-web

deps:
	@tools/install-deps.sh build test

deps-build:
	@tools/install-deps.sh build

deps-web:
	@tools/install-deps.sh build test web

build: deps
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug -j $(JOBS)

release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target kolt-apply

# Exit code 1 is the program's normal end (after the Upload listing).
run: deps-build
	@cmake --preset release -DKOLT_TESTS=OFF -DKOLT_BENCH=OFF >/dev/null
	@cmake --build --preset release -j $(JOBS) --target kolt-apply
	@set -f; status=0; build/release/kolt-apply $$ARGS || status=$$?; [ $$status -le 1 ] || exit $$status

# For a board's server: no window layer (only the C and C++ run-times linked).
server:
	@tools/install-deps.sh server
	@cmake --preset server >/dev/null
	@cmake --build --preset server -j $(JOBS)

# The Debian package of the server build: build/package/kolt-apply_*.deb.
package:
	@tools/install-deps.sh server package
	@cmake --preset package >/dev/null
	@cmake --build --preset package -j $(JOBS) --target package

# The installed tree and the package checked as a sysop gets them.
test-install: package
	@tools/test-install.sh build/package

# The telnet service under Debian's xinetd with many callers at once.
test-services: package
	@python3 tests/services/xinetd_test.py build/package

test: build
	@ctest --preset debug

# The same tests optimised: some faults show only at -O3.
test-release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@ctest --preset release

# The terminal and headless program alone: configured, built and tested
# without SDL, and the binary must not load it.
test-nowindow: deps
	@cmake --preset nowindow >/dev/null
	@cmake --build --preset nowindow -j $(JOBS)
	@! ldd build/nowindow/kolt-apply | grep -i sdl
	@ctest --preset nowindow

sanitize: deps
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize -j $(JOBS)
	@KOLT_CHAOS_RUNS=300 ctest --preset sanitize

# The real binary in every terminal the compatibility test knows, alacritty,
# kitty and zutty (OpenGL, rendered in software under Xvfb), konsole and
# xfce4-terminal (a session bus) included.
compat: build
	@tools/install-deps.sh build test compat
	@KOLT_COMPAT_ALL=1 build/debug/tests/test_compat

# ThreadSanitizer over the tests that run an audio thread beside the program.
tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@ctest --preset tsan -L audio

# Every C++ file as clang-format (.clang-format) would leave it.
format-check: deps
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

# clang-tidy (.clang-tidy) over the native debug build's compile database, in
# parallel: every source of ours it compiles (not the generated resources, the
# layer probes or the fuzz entries), and the project headers they include.
TIDY_JOBS ?= $(shell n=$$(nproc); echo $$(( n > 8 ? 8 : n )))
tidy: build
	@run-clang-tidy -p build/debug -j $(TIDY_JOBS) -quiet \
	  -extra-arg=-Wno-sign-conversion -extra-arg=-Wno-unknown-warning-option \
	  '^$(CURDIR)/(?!build/|tests/layers/|tests/fuzz/).*' > build/tidy.log 2>&1; \
	  if grep -qE '(warning|error): ' build/tidy.log; then \
	    grep -E '(warning|error): ' build/tidy.log; echo "make tidy: findings, see build/tidy.log"; exit 1; fi

FUZZ_SECONDS ?= 30
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@tools/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

bench: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@tools/run-bench.sh build/release

# The page (build/web/: index.html, scripts, .wasm) with Debian's emscripten;
# the native release tree's tools make its resources.
WEB_TOOLS = kolt-ansi2image kolt-scorec kolt-glyphs
export NODE_PATH := /usr/share/nodejs
web: deps-web
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target $(WEB_TOOLS)
	@cmake --preset web -DKOLT_NATIVE_BUILD=$(CURDIR)/build/release >/dev/null
	@cmake --build --preset web -j $(JOBS)

# The page in Debian's headless chromium against headless runs of the program;
# then with the board's receiver under lighttpd (make serve-web).
test-web: web build
	@python3 tests/web/browser_test.py build/web build/debug/tests/kolt-web-reference
	@python3 tests/web/board_test.py build/web build/debug/tests/kolt-web-reference

# The page and the board's receiver under Debian's lighttpd on 127.0.0.1:
# applications sent from the page are saved in DIR.
PORT ?= 8080
DIR ?= build/applications
serve-web: web
	@cmake --build --preset release -j $(JOBS) --target kolt-apply
	@tools/serve-web.sh build/web build/release/kolt-apply $(PORT) $(DIR)

clean:
	rm -rf build
