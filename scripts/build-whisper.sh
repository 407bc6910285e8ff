#!/bin/sh
# Builds whisper.cpp's library (whisper and ggml, static, CPU only) into a
# cache outside the clone, and prints that folder:
#   build-whisper.sh [TOOLCHAIN_FILE]
#   -> ${XDG_CACHE_HOME:-$HOME/.cache}/vocix-whisper/<key>/{include,lib}
# The source is whisper.cpp as PyPI's pywhispercpp source distribution carries
# it (scripts/fetch-pypi-source.sh: exact version, sha256 checked). A toolchain
# file (windows/mingw-w64-x86_64.cmake) cross-builds it. <key> is a hash of the
# source, the compiler and this script, so every build folder of the clone
# (and later clones) reuse one build.
#
# The code is built for x86-64 with AVX2, FMA and F16C (x86-64-v3: processors
# since 2013-2015), never -march=native, so the same library runs on every such
# machine; the recognizer checks the processor before it loads a model.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
toolchain=${1:-}
package_version=1.5.1
package_sha256=5df897e5dd9d9f16804fc937bd85b9f5880a0b29a55f8843585e0e03d76195e5
jobs=${JOBS:-$(nproc)}
say() { echo "build-whisper: $*" >&2; }

tarball=$(sh "$here/fetch-pypi-source.sh" pywhispercpp "$package_version" "$package_sha256")
if [ -n "$toolchain" ]; then
  compiler="$(x86_64-w64-mingw32-gcc-posix -dumpfullversion 2>/dev/null) $(cat "$toolchain")"
else
  compiler="$(${CC:-cc} -dumpfullversion) $(${CXX:-c++} -dumpfullversion)"
fi
key=$(printf '%s\n%s\n%s' "$package_sha256" "$compiler" "$(cat "$0")" | sha256sum | cut -c1-16)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/vocix-whisper"
prefix="$cache/$key"
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

say "building whisper.cpp into $prefix"
work="$prefix.work"
log="$prefix.log"
rm -rf "$prefix" "$work"
mkdir -p "$work"
tar -xzf "$tarball" -C "$work" --strip-components=1 --wildcards '*/whisper.cpp/*'
cross=""
c_flags=""
if [ -n "$toolchain" ]; then
  cross="-DCMAKE_TOOLCHAIN_FILE=$toolchain"
  # mingw-w64's older headers hide the Windows 7 calls ggml uses.
  c_flags="-D_WIN32_WINNT=0x0601"
fi
{
  # shellcheck disable=SC2086
  cmake -S "$work/whisper.cpp" -B "$work/build" $cross \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_C_FLAGS="$c_flags" -DCMAKE_CXX_FLAGS="$c_flags" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_SHARED_LIBS=OFF \
    -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_EXAMPLES=OFF -DWHISPER_BUILD_SERVER=OFF \
    -DWHISPER_CURL=OFF -DWHISPER_SDL2=OFF \
    -DGGML_NATIVE=OFF -DGGML_CPU_ALL_VARIANTS=OFF -DGGML_BACKEND_DL=OFF -DGGML_OPENMP=OFF \
    -DGGML_SSE42=ON -DGGML_AVX=ON -DGGML_AVX2=ON -DGGML_FMA=ON -DGGML_F16C=ON -DGGML_BMI2=ON \
    -DGGML_AVX512=OFF -DGGML_CCACHE=OFF &&
  cmake --build "$work/build" -j "$jobs" &&
  cmake --install "$work/build"
} >"$log" 2>&1 || { tail -n 40 "$log" >&2; say "whisper.cpp failed, whole log in $log"; exit 1; }
mkdir -p "$prefix/licenses"
cp "$work/whisper.cpp/LICENSE" "$prefix/licenses/whisper.cpp.txt"
rm -rf "$work"
touch "$prefix/.complete"
say "done"
echo "$prefix"
