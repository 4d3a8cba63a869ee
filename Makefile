# The two commands of the README:
#   make run [ARGS="-port 8080 -no-browser"]   build and run the board
#   make test                                  install what is missing, build, run every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build bench clean

build:
	scripts/setup run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target zelvo

run: build
	$(BUILD)/zelvo $(ARGS)

test:
	scripts/setup test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 900

bench:
	scripts/setup bench
	bench/run

clean:
	rm -rf $(BUILD)
