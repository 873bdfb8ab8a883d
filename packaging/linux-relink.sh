#!/bin/sh
# Links 01_Quarmet and 02_Sollvane anew from the kit's own object files and
# static libraries in this folder, against the Connector/C that you give (a
# libmariadbclient.a built from the source that ../licenses/SOURCES.txt
# names, changed as you like), or the one in lib/ when you give none:
#
#   sh relink.sh [LIBMARIADBCLIENT.a] [OUT-DIR]     OUT-DIR defaults to out/
#
# Needs the compiler and OpenSSL headers the kit was built with (on Debian 12:
# apt-get install g++ libssl-dev). The programs come out stripped, as the kit
# ships them; built from the unchanged library with that compiler they are
# the same bytes as the kit's.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mariadb=${1:-"$here/lib/libmariadbclient.a"}
out=${2:-"$here/out"}
cxx=${CXX:-c++}
objcopy=${OBJCOPY:-objcopy}
strip=${STRIP:-strip}
lib=$here/lib
mkdir -p "$out"

# The build's own link line, in its order: the program's object, then the
# libraries.
link() {
  name=$1
  source=$2
  shift 2
  "$cxx" -O2 -g -DNDEBUG -Wl,-z,relro,-z,now -Wl,--gc-sections -Wl,--build-id=none \
    -static-libstdc++ -fPIE -pie "$here/$name/$source.o" -o "$out/$name" "$@"
  "$objcopy" --remove-section=.comment "$out/$name"
  "$strip" "$out/$name"
  echo "$out/$name"
}

link 01_Quarmet main.cpp "$lib/libkit_initialiser.a" "$lib/libkit_mysql.a" "$lib/libkit_net.a" \
  "$lib/libkit_common.a" "$mariadb" -lssl -lcrypto -ldl -lm
link 02_Sollvane main.cpp "$lib/libkit_envcheck.a" "$lib/libkit_mysql.a" "$mariadb" \
  -lssl -lcrypto -ldl -lm "$lib/libkit_net.a" "$lib/libkit_common.a" "$lib/libhiredis.a"
