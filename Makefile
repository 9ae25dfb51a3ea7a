# Kestrune: `make run` builds and starts the app, `make test` builds and runs every test suite.
# Both first install what is missing (Debian packages through apt-get, npm packages through npm ci).
# clang and its runtimes build the fuzz targets of tests/fuzz (`make test` runs each over its seed corpus,
# `make fuzz` fuzzes them).

BUILD ?= build
CMAKE_FLAGS ?=
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

APT_PACKAGES := \
  build-essential cmake ninja-build pkg-config git ca-certificates \
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev \
  libsqlite3-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libarchive-dev uuid-dev \
  libcpp-httplib-dev libgtest-dev libgmock-dev \
  webkit2gtk-driver xvfb xauth procps \
  clang libclang-rt-14-dev

NPM_PROJECTS := ui tests/e2e tests/mcp-peers

# `make fuzz` runs each fuzz target of tests/fuzz for FUZZ_SECONDS (new inputs it finds go to
# $(BUILD)/fuzz/found/<name>, crashes to $(BUILD)/fuzz/crashes/).
FUZZ_SECONDS ?= 60
FUZZ_MAX_LEN ?= 262144

.PHONY: all deps apt-deps npm-deps build run test bench fuzz clean

all: build

apt-deps:
	@missing="$$(for p in $(APT_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done)"; \
	if [ -n "$$missing" ]; then \
	  echo "Installing Debian packages:" $$missing; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@command -v node >/dev/null && node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a==20&&b>=19)?0:1)' \
	  || { echo "Node.js 20.19 or newer is needed to build the front end"; exit 1; }

npm-deps:
	@for d in $(NPM_PROJECTS); do \
	  if [ -f $$d/package-lock.json ] && { [ ! -f $$d/node_modules/.kestrune-installed ] || [ $$d/package-lock.json -nt $$d/node_modules/.kestrune-installed ]; }; then \
	    echo "npm ci in $$d"; (cd $$d && npm ci --no-audit --no-fund) && mkdir -p $$d/node_modules && touch $$d/node_modules/.kestrune-installed || exit 1; \
	  fi; \
	done

deps: apt-deps npm-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD)

run: build
	$(BUILD)/kestrune

test: CMAKE_FLAGS += -DKESTRUNE_WERROR=ON
test: build
	ctest --test-dir $(BUILD) --output-on-failure --timeout 600

fuzz: apt-deps
	cmake -S tests/fuzz -B $(BUILD)/fuzz -G Ninja -DCMAKE_C_COMPILER=$$(command -v clang) -DCMAKE_CXX_COMPILER=$$(command -v clang++)
	cmake --build $(BUILD)/fuzz
	@mkdir -p $(BUILD)/fuzz/crashes
	@for source in tests/fuzz/fuzz_*.cpp; do \
	  target=$$(basename $$source .cpp); name=$${target#fuzz_}; \
	  dict=; [ $$name = unpack ] || dict=-dict=tests/fuzz/json.dict; \
	  mkdir -p $(BUILD)/fuzz/found/$$name; \
	  echo "== $$name: $(FUZZ_SECONDS) s"; \
	  $(BUILD)/fuzz/$$target $(BUILD)/fuzz/found/$$name tests/fuzz/corpus/$$name $$dict \
	    -max_len=$(FUZZ_MAX_LEN) -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(BUILD)/fuzz/crashes/$$name- || exit 1; \
	done

bench: build
	bench/run $(BUILD)

clean:
	rm -rf $(BUILD)
