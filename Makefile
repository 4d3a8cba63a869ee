# The two commands of the README:
#   make run [ARGS="-port 8080 -no-browser"]   build and run the board
#   make test                                  install what is missing, build, run every test
# and, to put zelvo on the system:
#   make install [PREFIX=/usr/local] [DESTDIR=]  make uninstall   make package (a .deb in $(BUILD))
BUILD ?= build
# The sanitizer builds that `make test` also runs: AddressSanitizer with UBSan, ThreadSanitizer.
# Each build's settings are a preset of CMakePresets.json; the directories can be moved here.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: run test build bench clean install uninstall package

build:
	scripts/setup run
	cmake --preset release -B $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target zelvo

run: build
	$(BUILD)/zelvo $(ARGS)

# One ctest run in $(BUILD) runs everything, the sanitizer builds' tests included, so that the
# output ends with ctest's summary line. The sanitizer builds only make what those tests run.
test:
	scripts/setup test
	cmake --preset asan -B $(ASAN_BUILD) >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target zelvo zelvo_unit_tests
	cmake --preset tsan -B $(TSAN_BUILD) >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target zelvo
	cmake --preset test -B $(BUILD) \
	  -DZELVO_ASAN_DIR=$(abspath $(ASAN_BUILD)) -DZELVO_TSAN_DIR=$(abspath $(TSAN_BUILD)) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 900

install: build
	cmake --build $(BUILD) -j $(JOBS) --target zelvo_docs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	DESTDIR="$(DESTDIR)" cmake -DMANIFEST="$(abspath $(BUILD))/install_manifest.txt" -P cmake/uninstall.cmake

package: build
	scripts/setup package
	cmake --build $(BUILD) -j $(JOBS) --target zelvo_docs
	cd $(BUILD) && cpack

bench:
	scripts/setup bench
	bench/run

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
