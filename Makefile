# The two set-up commands: `make run` and `make test`.
JOBS ?= 2
RELEASE_DIR := build/release
TEST_DIR := build/test

.PHONY: run build test test-tsan deps test-deps clean

deps:
	scripts/install-deps build

test-deps:
	scripts/install-deps test

build: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	./$(RELEASE_DIR)/velderhop

test: test-deps
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DVELDERHOP_SANITIZERS=address,undefined \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-tsan

# The relay's concurrency under ThreadSanitizer.
TSAN_DIR := build/tsan
test-tsan:
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVELDERHOP_SANITIZERS=thread -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
	cmake --build $(TSAN_DIR) -j $(JOBS) --target relay_tests
	$(TSAN_DIR)/tests/relay/relay_tests

clean:
	rm -rf build
