# The two set-up commands of the README, and a few helpers.
.PHONY: run test deps build-release build-test package fuzz clean format

RELEASE_DIR := build/release
TEST_DIR    := build/test
FUZZ_DIR    := build/fuzz
JOBS        ?= $(shell nproc)

deps:
	@bash scripts/install-deps.sh

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTILLORY_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build-release
	./$(RELEASE_DIR)/src/stillory

# The Debian package of the release build: build/release/stillory_VERSION_ARCH.deb
package: build-release
	cd $(RELEASE_DIR) && cpack -G DEB

build-test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSTILLORY_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

test: build-test
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

# libFuzzer targets (clang-14), their seed corpora and dictionaries; run one with
# bench/fuzz.sh TARGET SECONDS. Not part of make test.
fuzz:
	@bash scripts/install-deps.sh --fuzz
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DSTILLORY_FUZZ=ON -DSTILLORY_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_image_load fuzz_movie_inspect \
		fuzz_quicktime_atoms fuzz_gainmap_jpeg fuzz_clipboard
	bash fuzz/make-corpus.sh $(FUZZ_DIR)

format:
	find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
