# The two entry points: `make demo` runs the main job, `make test` the whole suite. Both install
# what is missing first.
SHELL := /bin/bash
JOBS ?= 2

.PHONY: all bootstrap native win32 fuzzers fuzz bench bench-i686 bench-pop3 bench-scale bench-retr bench-post bench-dialog soak test test-native test-win32 test-fuzz demo screenshots docs-pictures clean

all: native win32

bootstrap:
	@bash scripts/bootstrap.sh

native: bootstrap
	cmake --preset native >/dev/null
	cmake --build --preset native -j$(JOBS)

win32: bootstrap
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j$(JOBS)

# The fuzz targets: clang with libFuzzer and the sanitizers.
fuzzers: bootstrap
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j$(JOBS)

# Each fuzz target for FUZZ_SECONDS (default 5 minutes); prints executions and findings per target.
FUZZ_SECONDS ?= 300
fuzz: fuzzers
	python3 fuzz/run_fuzzers.py --build build/fuzz --source . --seconds $(FUZZ_SECONDS)

# The conversion benchmark as users get it, the DLL's i686 build under Wine (compiled in the DLL's
# tree, so with its flags), beside the native 64-bit build; the two take turns, BENCH_RUNS runs of
# BENCH_ROUNDS rounds each.
BENCH_RUNS ?= 3
BENCH_ROUNDS ?= 5
bench: bootstrap
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j$(JOBS) --target cmt_bench
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j$(JOBS) --target cmt_bench
	source scripts/wine-env.sh && qarn_wine_prefix && python3 bench/cmt_compare.py --runs $(BENCH_RUNS) \
	  --rounds $(BENCH_ROUNDS) native=build/bench/bench/cmt_bench i686=build/win32/bench/cmt_bench.exe

# The i686 conversion benchmark alone, under Wine.
bench-i686: bootstrap
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j$(JOBS) --target cmt_bench
	source scripts/wine-env.sh && qarn_wine_prefix && wine build/win32/bench/cmt_bench.exe --rounds $(BENCH_ROUNDS)

# A full POP3 fetch of 2,000 messages of 1, 2 and 5 KB from the plug-in (under Wine), from a
# minimal POP3 server under the same Wine and from Dovecot; the host's message-loop delay.
bench-pop3: win32
	QARN_BUILD=build/win32 python3 bench/pop3_bench.py

# Big boards: 2,000, 20,000 and 200,000 articles of about 2 KB in one article file (three rounds
# each), then 1,000,000 (one round, a 2 GB file): per phase (PASS, STAT, LIST, UIDL, RETR of all,
# QUIT, the next check) the time per message, the host's peak memory growth, its loop delay and
# longest handler, beside the minimal server and Dovecot up to 200,000; a line per target, PASS or
# FAIL. SCALE_ARGS passes options (--quick: 2,000 and 20,000, one round).
bench-scale: win32
	QARN_BUILD=build/win32 python3 bench/scale_bench.py $(SCALE_ARGS)

# The host's message-loop delay while the plug-in answers a RETR of one 5 MB message.
bench-retr: win32
	QARN_BUILD=build/win32 python3 bench/retr_bench.py

# A post through the plug-in against curl posting the same form to the same server.
bench-post: win32
	QARN_BUILD=build/win32 /usr/bin/python3 bench/post_bench.py

# The host's message-loop delay while the BBS settings dialog runs a script's "i" run.
bench-dialog: win32
	QARN_BUILD=build/win32 /usr/bin/python3 bench/dialog_bench.py

# 1,000 fetches and 200 posts in one host stand-in; its handles, windows, memory and threads.
soak: win32
	QARN_BUILD=build/win32 /usr/bin/python3 bench/soak.py

test-native: native
	ctest --preset native

test-win32: win32
	bash scripts/run-win32-tests.sh

# Each fuzz target over its corpus plus a few seconds.
test-fuzz: fuzzers
	ctest --preset fuzz

test: test-native test-win32 test-fuzz

demo: win32
	bash scripts/demo.sh

# Pictures of what a user sees (dialogs, menus) in build/screenshots/: every scripts/screenshots-*.sh.
screenshots: win32
	for s in scripts/screenshots-*.sh; do bash "$$s" build/screenshots || exit 1; done

# The guides' pictures (docs/pictures/, committed): the screenshots taken anew, compressed.
docs-pictures: screenshots
	mkdir -p docs/pictures
	python3 scripts/png_compact.py build/screenshots/*.png docs/pictures

clean:
	rm -rf build
