# Revizerar: one command for the demo, one for the whole test suite.
#   make demo   set up, build, start the echo-test server on loopback and run every check against it
#   make test   set up, build, run the whole CTest suite (plus the sanitizer builds)
#   make screenshots  pictures of the desktop program's panels in both languages, under Xvfb,
#               into $(BUILD)/screenshots and docs/screenshots

BUILD       ?= build
BUILD_ASAN  ?= build-asan
BUILD_TSAN  ?= build-tsan
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
JOBS        ?= $(shell nproc)

.PHONY: all setup build demo test test-main test-asan test-tsan clean screenshots

all: build

setup:
	@bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	bash scripts/demo.sh $(BUILD)

test: build
	bash scripts/test.sh $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN)

test-main: build
	ctest --test-dir $(BUILD) --output-on-failure -j 2

screenshots: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target ui_screenshots_test
	ctest --test-dir $(BUILD) -R '^ui_screenshots_test$$' --output-on-failure
	mkdir -p docs/screenshots
	cp $(BUILD)/screenshots/*.png docs/screenshots/

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN)
