# Thin wrapper over CMake + Ninja. Every target installs missing packages first.
BUILD_DIR ?= build
ASAN_DIR  ?= build-asan
TSAN_DIR  ?= build-tsan
JOBS      ?= $(shell nproc)
# Extra CMake arguments, e.g. CMAKE_EXTRA=-DOSTRILO_WERROR=ON (CI does this).
CMAKE_EXTRA ?=
SOURCES = $(shell find src tests bench tools \( -name '*.h' -o -name '*.cpp' \) | sort)

# Where `make install` puts the program; DESTDIR is honoured as usual.
PREFIX ?= /usr/local

.PHONY: all deps build run test bench asan-test tsan-test demo format format-check tidy clean \
	install uninstall package

all: build

deps:
	@./scripts/install-deps.sh

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_EXTRA)

build: deps $(BUILD_DIR)/build.ninja
ifneq ($(strip $(CMAKE_EXTRA)),)
	cmake -S . -B $(BUILD_DIR) $(CMAKE_EXTRA)
endif
	cmake --build $(BUILD_DIR) -j $(JOBS)

install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX) --strip

uninstall:
	cmake --build $(BUILD_DIR) --target uninstall

# A Debian package in $(BUILD_DIR)/ (ostrilo2_<version>_<arch>.deb).
package: build
	cd $(BUILD_DIR) && cpack -G DEB

run: build
	./$(BUILD_DIR)/ostrilo2

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do \
	  if [ -f "$$b" ] && [ -x "$$b" ]; then echo "== $$b"; \
	    QT_QPA_PLATFORM=offscreen OSTRILO_FORBID_REAL_SERIAL=1 OSTRILO_TEST_TOOLS=$(CURDIR)/$(BUILD_DIR)/tools $$b || exit 1; fi; done

# reader-sim on a free port and the program set up to connect to it.
demo: build
	@./scripts/demo.sh $(BUILD_DIR)

asan-test: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTRILO_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && QT_QPA_PLATFORM=offscreen OSTRILO_FUZZ_ITERATIONS=100000 ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer build of the whole suite. Qt is not instrumented, so races
# inside Qt and glib are suppressed (scripts/tsan.supp, built into each
# program); ours are not. The first report fails the test.
tsan-test: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRILO_TSAN=ON $(CMAKE_EXTRA)
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && QT_QPA_PLATFORM=offscreen \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0" ctest --output-on-failure -j $(JOBS)

format:
	clang-format -i $(SOURCES)

# Fails, listing the differences, when a file is not clang-formatted.
format-check: deps
	@echo "clang-format --dry-run --Werror: $(words $(SOURCES)) files in src tests bench tools"
	@clang-format --dry-run --Werror $(SOURCES)

# clang-tidy over our sources (checks in .clang-tidy); needs a configured build.
tidy: build
	./scripts/tidy.sh $(BUILD_DIR) $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR)
