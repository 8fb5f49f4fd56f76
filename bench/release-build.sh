# Sourced by the benchmark scripts, not run: the Release build they measure.

# release_build TARGET...: configures $build (Release, no sanitizers, no tests) and builds the
# targets with ZT_JOBS jobs (all processors by default).
release_build() {
  echo "Building $* (Release) in $build"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZT_SANITIZE=OFF \
    -DZT_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "${ZT_JOBS:-$(nproc 2>/dev/null || echo 2)}" --target "$@" >/dev/null
}
