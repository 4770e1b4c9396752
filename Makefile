# brisolde: the two commands are `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PDEXTERNALS ?= $(HOME)/.local/lib/pd/extra

.PHONY: all deps configure build test demo install clean

all: build

deps:
	@sh scripts/deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600

demo: build
	$(BUILD)/tools/brisolde-render --modules $(BUILD)/brisolde --out $(BUILD)/demo examples/*.pd

install: build
	mkdir -p "$(PDEXTERNALS)/brisolde"
	cp -R $(BUILD)/brisolde/. "$(PDEXTERNALS)/brisolde/"
	@echo "installed into $(PDEXTERNALS)/brisolde"

clean:
	rm -rf $(BUILD)
