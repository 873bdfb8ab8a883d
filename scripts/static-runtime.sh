#!/usr/bin/env bash
# Builds what a fully static Linux program of the kit is made with, for one
# target, from the Debian source packages that inputs.lock names, with
# Debian's clang and lld:
#
#   scripts/static-runtime.sh [--target TRIPLET]
#
#   TRIPLET   x86_64-linux-musl or aarch64-linux-musl (default: this machine's
#             processor)
#
# and prints the folder that holds it:
#
#   sysroot/usr/   musl (the C library), libc++, libc++abi and libunwind (the
#                  C++ runtime) and OpenSSL (libssl.a, libcrypto.a), headers
#                  and static libraries
#   clang/         the compiler's resource folder: its own headers and the
#                  compiler-rt builtins and start files for the target
#   bin/cc, c++    the compiler for the target: clang-14 with the flags above
#   bin/ar, ranlib
#   VERSIONS       the source version of each part
#
# The folder lives in a per-machine cache (KIT_STATIC_CACHE, by default
# /var/cache/tarvex-kit/static-runtime, or ~/.cache/tarvex-kit/static-runtime
# without root), one per target. Each part is stamped with its recipe (the
# step's own text, the compiler's version, the inputs.lock lines of what it
# is built from and the recipe of the part before it), so a clone, a release build or a second build of the same commit finds
# it made and takes it as it is, and a changed step rebuilds that part and
# those after it. Building it all takes about 10 minutes on two cores.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
log_prefix=static-runtime
# shellcheck source=lib/steps.sh
source "$here/lib/steps.sh"

target=""
if [ "${1:-}" = --target ]; then
  target=${2:?--target needs a triplet}
  shift 2
fi
case ${target:-$(uname -m)-linux-musl} in
  x86_64-linux-musl) target=x86_64-linux-musl arch=x86_64 deb_arch=amd64 openssl_target=linux-x86_64 ;;
  aarch64-linux-musl) target=aarch64-linux-musl arch=aarch64 deb_arch=arm64 openssl_target=linux-aarch64 ;;
  *) log "unsupported target ${target:-$(uname -m)}"; exit 1 ;;
esac

clang=clang-14
clangxx=clang++-14
# No GCC installation of this machine's (a cross compiler's headers and
# start files) may take part.
no_gcc=--gcc-toolchain=/nonexistent
packages=(clang-14 lld-14 llvm-14 cmake make dpkg-dev patch perl)

if [ "$(id -u)" -eq 0 ]; then
  cache=${KIT_STATIC_CACHE:-/var/cache/tarvex-kit/static-runtime}
else
  cache=${KIT_STATIC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvex-kit/static-runtime}
fi
mkdir -p "$cache"

# The source packages, unpacked once for every target, and the helpers that
# fetch them (scripts/lib/library-build.sh keeps its sources in DIR/src).
# shellcheck source=lib/library-build.sh
source "$here/lib/library-build.sh" "$cache/common"
log_prefix=static-runtime

timed "Debian packages" install_packages

out=$cache/$target
# One build of a folder at a time; a run that waited finds it made.
mkdir -p "$out"
exec 8>"$out.lock"
flock 8

sysroot=$out/sysroot
resource=$out/clang
work="$out/build"
jobs=${JOBS:-$(nproc)}
stamps=$out/stamps
mkdir -p "$out/bin" "$stamps"

# A part's recipe: its step's text and what came before it.
recipe=$({ "$clang" --version | head -n1; ld.lld-14 --version; echo "$target $out $no_gcc"; } |
         sha256sum | cut -c1-16)
step() {  # NAME FUNCTION [INPUT...]: runs FUNCTION unless its stamp holds the recipe
  local name=$1 function=$2 id input locked=()
  shift 2
  # The inputs.lock lines of what it is built from ("source NAME" or
  # "deb NAME ARCH").
  for input in "$@"; do
    # shellcheck disable=SC2086
    locked+=("$(lock_line $input)") || exit 1
  done
  id=$({ echo "$recipe"; declare -f "$function"; printf '%s\n' "${locked[@]}"; } |
       sha256sum | cut -c1-16)
  recipe=$id
  if [ "$(cat "$stamps/$name" 2>/dev/null)" = "$id" ]; then
    return 0
  fi
  rm -f "$stamps/$name" "$out/.complete"
  mkdir -p "$work"
  timed "$name" "$function"
  echo "$id" >"$stamps/$name"
}

# The build folders must not show in what is built.
prefix_map="-ffile-prefix-map=$out=static-runtime -ffile-prefix-map=$src=static-runtime-src"

# The compiler for the target. Every program it links is static: the C
# library, the C++ runtime and the builtins come from the folder, never from
# this machine.
make_compiler() {
rm -rf "$sysroot" "$resource" "$out/VERSIONS"
mkdir -p "$sysroot/usr/include" "$sysroot/usr/lib" "$resource/lib/linux"
# The compiler's own headers (stddef.h, the intrinsics) beside the builtins
# built below: clang takes both from its resource folder.
cp -a "$("$clang" -print-resource-dir)/include" "$resource/"
cat >"$out/bin/cc" <<EOF
#!/bin/sh
exec $clang --target=$target --sysroot="$sysroot" -resource-dir="$resource" $no_gcc \\
  -fuse-ld=lld -rtlib=compiler-rt -unwindlib=libunwind -static \\
  -Wno-unused-command-line-argument "\$@"
EOF
cat >"$out/bin/c++" <<EOF
#!/bin/sh
exec $clangxx --target=$target --sysroot="$sysroot" -resource-dir="$resource" $no_gcc \\
  -nostdinc++ -isystem "$sysroot/usr/include/c++/v1" -stdlib=libc++ \\
  -fuse-ld=lld -rtlib=compiler-rt -unwindlib=libunwind -static \\
  -Wno-unused-command-line-argument "\$@"
EOF
ln -sf "$(command -v llvm-ar-14)" "$out/bin/ar"
ln -sf "$(command -v llvm-ranlib-14)" "$out/bin/ranlib"
chmod +x "$out/bin/cc" "$out/bin/c++"
: >"$out/VERSIONS"
}
cc=$out/bin/cc

record() {  # WHAT VERSION: one line of VERSIONS
  { grep -v "^$1 " "$out/VERSIONS" || true; echo "$1 $2"; } | sort >"$out/VERSIONS.new"
  mv "$out/VERSIONS.new" "$out/VERSIONS"
}

# --- musl: the C library ----------------------------------------------------

build_musl() {
  local name version folder build="$work/musl"
  read -r name version folder < <(fetch_source musl)
  [ -n "${folder:-}" ] || return 1
  log "building musl for $target from $name $version"
  rm -rf "$build"
  cp -a "$folder" "$build"
  (cd "$build" &&
     CC="$clang --target=$target" AR=llvm-ar-14 RANLIB=llvm-ranlib-14 \
       CFLAGS="-O2 $prefix_map" ./configure --target="$arch" --prefix=/usr \
       --disable-shared --disable-wrapper >"$build.log" 2>&1 &&
     make -j"$jobs" >>"$build.log" 2>&1 &&
     make DESTDIR="$sysroot" install >>"$build.log" 2>&1) ||
    { tail -n 30 "$build.log" >&2; return 1; }
  record musl "$version"
}

# The kernel's interface headers that OpenSSL and the C++ runtime include
# (<linux/...>, <asm/...>): Debian's linux-libc-dev for the target's
# architecture, the version inputs.lock names.
copy_kernel_headers() {
  local unpacked=$work/linux-libc-dev deb
  deb=$(locked_deb linux-libc-dev "$deb_arch") || return 1
  unpack_locked_deb linux-libc-dev "$deb_arch" "$unpacked" || return 1
  cp -a "$unpacked/usr/include/linux" "$unpacked/usr/include/asm-generic" "$sysroot/usr/include/"
  rm -rf "$sysroot/usr/include/asm"
  cp -a "$unpacked/usr/include/$arch-linux-gnu/asm" "$sysroot/usr/include/asm"
  record linux-libc-dev "$(dpkg-deb -f "$deb" Version)"
  rm -rf "$unpacked"
}

# --- compiler-rt builtins, libunwind, libc++abi, libc++ --------------------

build_cxx_runtime() {
  local name version folder build="$work/runtimes"
  read -r name version folder < <(fetch_source llvm-toolchain-14)
  [ -n "${folder:-}" ] || return 1
  log "building compiler-rt, libunwind, libc++abi and libc++ for $target from $name $version"
  rm -rf "$build"
  # Static archives only: nothing can be linked before they exist.
  local flags="-O2 $prefix_map"
  cmake -S "$folder/runtimes" -B "$build" --no-warn-unused-cli \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_COMPILER="$clang" -DCMAKE_CXX_COMPILER="$clangxx" \
    -DCMAKE_C_COMPILER_TARGET="$target" -DCMAKE_CXX_COMPILER_TARGET="$target" \
    -DCMAKE_ASM_COMPILER_TARGET="$target" \
    -DCMAKE_SYSROOT="$sysroot" \
    -DCMAKE_C_FLAGS="$flags -resource-dir=$resource $no_gcc" \
    -DCMAKE_CXX_FLAGS="$flags -resource-dir=$resource $no_gcc" \
    -DCMAKE_AR="$(command -v llvm-ar-14)" -DCMAKE_RANLIB="$(command -v llvm-ranlib-14)" \
    -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DLLVM_ENABLE_RUNTIMES="compiler-rt;libunwind;libcxxabi;libcxx" \
    -DLLVM_INCLUDE_TESTS=OFF -DLLVM_INCLUDE_DOCS=OFF \
    -DCOMPILER_RT_DEFAULT_TARGET_ONLY=ON \
    -DCOMPILER_RT_BUILD_BUILTINS=ON -DCOMPILER_RT_BUILD_CRT=ON \
    -DCOMPILER_RT_BUILD_SANITIZERS=OFF -DCOMPILER_RT_BUILD_XRAY=OFF \
    -DCOMPILER_RT_BUILD_LIBFUZZER=OFF -DCOMPILER_RT_BUILD_PROFILE=OFF \
    -DCOMPILER_RT_BUILD_MEMPROF=OFF -DCOMPILER_RT_BUILD_ORC=OFF \
    -DCOMPILER_RT_USE_BUILTINS_LIBRARY=ON \
    -DLIBUNWIND_ENABLE_SHARED=OFF -DLIBUNWIND_USE_COMPILER_RT=ON \
    -DLIBCXXABI_ENABLE_SHARED=OFF -DLIBCXXABI_USE_COMPILER_RT=ON \
    -DLIBCXXABI_USE_LLVM_UNWINDER=ON -DLIBCXXABI_ENABLE_STATIC_UNWINDER=ON \
    -DLIBCXX_ENABLE_SHARED=OFF -DLIBCXX_HAS_MUSL_LIBC=ON -DLIBCXX_USE_COMPILER_RT=ON \
    -DLIBCXX_ENABLE_STATIC_ABI_LIBRARY=ON \
    -DLIBCXX_INCLUDE_BENCHMARKS=OFF \
    >"$build.log" 2>&1 || { tail -n 40 "$build.log" >&2; return 1; }
  cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 || { tail -n 40 "$build.log" >&2; return 1; }
  DESTDIR="$sysroot" cmake --install "$build" >>"$build.log" 2>&1 ||
    { tail -n 40 "$build.log" >&2; return 1; }
  # compiler-rt installs into the prefix's lib/linux; clang looks in its
  # resource folder.
  mv "$sysroot"/usr/lib/linux/* "$resource/lib/linux/"
  rmdir "$sysroot/usr/lib/linux"
  record llvm-toolchain-14 "$version"
}

# --- OpenSSL ----------------------------------------------------------------

build_openssl() {
  local name version folder build="$work/openssl"
  read -r name version folder < <(fetch_source openssl)
  [ -n "${folder:-}" ] || return 1
  log "building OpenSSL for $target from $name $version"
  rm -rf "$build"
  cp -a "$folder" "$build"
  # No configuration file, module or engine is ever loaded from the host:
  # the folder OpenSSL would read them from is one that no host has, and
  # the kit names the trust store itself.
  (cd "$build" &&
     CC="$cc" AR="$out/bin/ar" RANLIB="$out/bin/ranlib" \
       ./Configure "$openssl_target" no-shared no-module no-dso no-engine no-afalgeng \
       no-tests no-ui-console no-async no-comp no-legacy \
       --prefix=/usr --libdir=lib --openssldir=/nonexistent/tarvex-kit/ssl \
       -O2 $prefix_map -ffile-prefix-map="$build"=openssl >"$build.log" 2>&1 &&
     SOURCE_DATE_EPOCH=0 make -j"$jobs" build_libs >>"$build.log" 2>&1 &&
     make DESTDIR="$sysroot" install_dev >>"$build.log" 2>&1) ||
    { tail -n 30 "$build.log" >&2; return 1; }
  rm -rf "$sysroot/usr/lib/pkgconfig" "$sysroot/usr/lib/cmake"
  record openssl "$version"
}

# --- the notices of what the programs carry --------------------------------

# Each part's Debian copyright file, from the source it was built from.
copy_notices() {
  local source name version folder
  rm -rf "$out/notices"
  mkdir -p "$out/notices"
  for source in musl llvm-toolchain-14 openssl; do
    read -r name version folder < <(fetch_source "$source")
    cp "$folder/debian/copyright" "$out/notices/$name-copyright.txt"
  done
}

step compiler make_compiler
step musl build_musl "source musl"
step kernel-headers copy_kernel_headers "deb linux-libc-dev $deb_arch"
step cxx-runtime build_cxx_runtime "source llvm-toolchain-14"
step openssl build_openssl "source openssl"
step notices copy_notices "source musl" "source llvm-toolchain-14" "source openssl"
rm -rf "$work"
if [ ! -f "$out/.complete" ]; then
  touch "$out/.complete"
  log "ready: $out"
fi
echo "$out"
