#!/bin/sh
# Links 01_Quarmet and 02_Sollvane anew from the kit's own object files and
# static libraries in this folder, against the Connector/C that you give (a
# libmariadbclient.a built from the source that ../licenses/SOURCES.txt
# names, changed as you like), or the one in lib/ when you give none:
#
#   sh relink.sh [LIBMARIADBCLIENT.a] [OUT-DIR]     OUT-DIR defaults to out/
#
# Needs Debian's clang and lld (apt-get install clang-14 lld-14 llvm-14), for
# either architecture; runtime/ holds the C and C++ runtime and OpenSSL the
# programs carry, as the kit built them. The programs come out stripped, as
# the kit ships them; built from the unchanged library they are the same
# bytes as the kit's.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mariadb=${1:-"$here/lib/libmariadbclient.a"}
out=${2:-"$here/out"}
cxx=${CXX:-clang++-14}
objcopy=${OBJCOPY:-llvm-objcopy-14}
strip=${STRIP:-llvm-strip-14}
lib=$here/lib
runtime=$here/runtime
target=$(cat "$runtime/TARGET")
mkdir -p "$out"

# The build's own link line, in its order: the program's object, then the
# libraries, then the runtime.
link() {
  name=$1
  source=$2
  shift 2
  "$cxx" --target="$target" --sysroot="$runtime/sysroot" -resource-dir="$runtime/clang" \
    --gcc-toolchain=/nonexistent -nostdinc++ -stdlib=libc++ -fuse-ld=lld -rtlib=compiler-rt \
    -unwindlib=libunwind -static -O2 -g -DNDEBUG -static-pie -Wl,-z,relro,-z,now \
    -Wl,--gc-sections -Wl,--build-id=none -fPIE -pie -Wno-unused-command-line-argument \
    "$here/$name/$source.o" -o "$out/$name" "$@"
  "$objcopy" --remove-section=.comment "$out/$name"
  "$strip" "$out/$name"
  echo "$out/$name"
}

ssl=$runtime/sysroot/usr/lib
link 01_Quarmet main.cpp "$lib/libkit_initialiser.a" "$lib/libkit_mysql.a" "$lib/libkit_net.a" \
  "$lib/libkit_common.a" "$mariadb" "$ssl/libssl.a" "$ssl/libcrypto.a" -ldl -lm
link 02_Sollvane main.cpp "$lib/libkit_envcheck.a" "$lib/libkit_mysql.a" "$mariadb" \
  "$ssl/libssl.a" "$ssl/libcrypto.a" -ldl -lm "$lib/libkit_net.a" "$lib/libkit_common.a" \
  "$lib/libhiredis.a"
