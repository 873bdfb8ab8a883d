#!/bin/sh
# Links 01_Quarmet.exe and 02_Sollvane.exe anew from the kit's own object
# files and static libraries in this folder, against the Connector/C that
# you give (a libmariadbclient.a built for x86_64 MinGW-w64 from the source
# that ../licenses/SOURCES.txt names, changed as you like), or the one in
# lib/ when you give none:
#
#   sh relink.sh [LIBMARIADBCLIENT.a] [OUT-DIR]     OUT-DIR defaults to out/
#
# Needs MinGW-w64 with the POSIX thread model, as the kit was built with (on
# Debian: apt-get install g++-mingw-w64-x86-64-posix). The programs come out
# stripped, as the kit ships them; built from the unchanged library they
# are the same bytes as the kit's.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mariadb=${1:-"$here/lib/libmariadbclient.a"}
out=${2:-"$here/out"}
cxx=${CXX:-x86_64-w64-mingw32-g++-posix}
strip=${STRIP:-x86_64-w64-mingw32-strip}
ar=${AR:-x86_64-w64-mingw32-ar}
lib=$here/lib
mkdir -p "$out"
defaults="-lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32"

# The build's own link line, in its order: the program's objects as one
# whole archive, then the libraries.
link() {
  name=$1
  shift
  objects=$out/$name.objects.a
  rm -f "$objects"
  "$ar" qc "$objects" "$here/$name/main.cpp.obj" "$here/$name/app.rc.res" \
    "$here/$name/${name}_version.rc.res"
  # shellcheck disable=SC2086
  "$cxx" -O2 -g -DNDEBUG -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp \
    -Wl,--gc-sections -Wl,--whole-archive "$objects" -Wl,--no-whole-archive \
    -o "$out/$name.exe" -Wl,--major-image-version,0,--minor-image-version,0 "$@" $defaults
  rm -f "$objects"
  # strip stamps the header it writes with SOURCE_DATE_EPOCH: zero, as the
  # linker left it and as the kit ships it.
  SOURCE_DATE_EPOCH=0 "$strip" "$out/$name.exe"
  echo "$out/$name.exe"
}

link 01_Quarmet "$lib/libkit_initialiser.a" "$lib/libkit_mysql.a" "$lib/libkit_net.a" \
  "$lib/libkit_common.a" -lshell32 "$mariadb" -lws2_32 -ladvapi32 -lshlwapi -lcrypt32 -lsecur32 -lbcrypt
link 02_Sollvane "$lib/libkit_envcheck.a" "$lib/libkit_mysql.a" "$mariadb" \
  -ladvapi32 -lshlwapi -lcrypt32 -lsecur32 -lbcrypt "$lib/libkit_net.a" "$lib/libkit_common.a" \
  -lshell32 -lws2_32 "$lib/libhiredis.a"
