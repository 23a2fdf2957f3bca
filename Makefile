# Revizerar: one command for the demo, one for the whole test suite.
#   make demo      set up, build the programs only, start the echo-test server on loopback and
#                  run the checks against it: in the desktop program where there is a display,
#                  otherwise in the console
#   make demo-cli  the same, always in the console
#   make test      set up, build everything, run the whole CTest suite (plus the sanitizer builds)
#   make package   set up, build the programs, make the Debian package revizerar_<version>_<arch>.deb
#   make install   install into PREFIX (default /usr/local); DESTDIR is honoured
#   make screenshots  pictures of every panel and dialog of the real desktop program in both
#                  languages, under Xvfb against the echo-test server (healthy and refusing
#                  the SIP login), into $(BUILD)/screenshots and docs/screenshots

BUILD       ?= build
BUILD_ASAN  ?= build-asan
BUILD_TSAN  ?= build-tsan
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
JOBS        ?= $(shell nproc)
PREFIX      ?= /usr/local

.PHONY: all setup configure build programs demo demo-cli package install test test-main test-asan test-tsan clean screenshots

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The programs, the media engine plugin, the language bundles and the files
# the package needs; no tests.
programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target programs

demo: programs
	bash scripts/demo.sh $(BUILD)

demo-cli: programs
	bash scripts/demo.sh --cli $(BUILD)

package: programs
	cd $(BUILD) && cpack -G DEB
	@ls -1 $(BUILD)/*.deb

install: programs
	cmake --install $(BUILD) --prefix $(PREFIX)

test: build
	bash scripts/test.sh $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN)

test-main: build
	ctest --test-dir $(BUILD) --output-on-failure -j 2

screenshots: configure
	cmake --build $(BUILD) -j $(JOBS) --target ui_screenshots_test
	rm -rf $(BUILD)/screenshots
	ctest --test-dir $(BUILD) -R '^ui_screenshots_test$$' --output-on-failure
	rm -rf docs/screenshots
	mkdir -p docs/screenshots
	cp $(BUILD)/screenshots/*.png docs/screenshots/

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN)
