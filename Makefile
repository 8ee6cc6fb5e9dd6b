# The two entry points: `make demo` runs the main job, `make test` the whole suite. Both install
# what is missing first.
SHELL := /bin/bash
JOBS ?= 2

.PHONY: all bootstrap native win32 bench bench-pop3 bench-post test test-native test-win32 demo screenshots clean

all: native win32

bootstrap:
	@bash scripts/bootstrap.sh

native: bootstrap
	cmake --preset native >/dev/null
	cmake --build --preset native -j$(JOBS)

win32: bootstrap
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j$(JOBS)

bench: bootstrap
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j$(JOBS)

# A full POP3 fetch of 2,000 messages from the plug-in (under Wine) and from Dovecot.
bench-pop3: win32
	QARN_BUILD=build/win32 python3 bench/pop3_bench.py

# A post through the plug-in against curl posting the same form to the same server.
bench-post: win32
	QARN_BUILD=build/win32 /usr/bin/python3 bench/post_bench.py

test-native: native
	ctest --preset native

test-win32: win32
	bash scripts/run-win32-tests.sh

test: test-native test-win32

demo: win32
	bash scripts/demo.sh

# Pictures of the plug-in's dialogs in build/screenshots/, for a person to look at.
screenshots: win32
	bash scripts/screenshots.sh

clean:
	rm -rf build
