#!/usr/bin/env bash
# Usage: installed_tree_test.sh BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER
# Installs BUILD_DIR into a temporary prefix, then checks what a user of the installed tree sees:
# the versioned library, each header compiling alone, the example built with pkg-config alone and
# with find_package, and a library that exports only its documented names.
set -euo pipefail
build=$1 source=$2 cc=$3 cxx=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$prefix/lib
[[ -d $prefix/lib64 ]] && lib=$prefix/lib64
version=$(sed -n 's/^Version: //p' "$lib/pkgconfig/vorn.pc")
[[ -f $lib/libVornClient.so.$version && -L $lib/libVornClient.so ]] ||
  fail "no versioned libVornClient.so.$version"
[[ $(readelf -d "$lib/libVornClient.so.$version" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p') == \
   "libVornClient.so.${version%%.*}" ]] || fail "the library's soname is not versioned"

# Each header alone: the C one as C99 and as C++, the C++ ones as C++20.
include=$prefix/include
for header in $(cd "$include" && find vorn -name '*.h' | sort); do
  echo "#include <$header>" >"$work/one.cc"
  "$cxx" -std=c++20 -fsyntax-only -Wall -Werror -I"$include" "$work/one.cc" ||
    fail "$header does not compile alone as C++"
done
for header in vorn/hdfs.h vorn/export.h vorn/table.h vorn/table_extras.h vorn/streams.h; do
  printf "#include <%s>\nint one;\n" "$header" >"$work/one.c"
  "$cc" -std=c99 -pedantic -fsyntax-only -Wall -Werror -I"$include" "$work/one.c" ||
    fail "$header does not compile alone as C99"
done

# The example with pkg-config alone, linked against nothing else.
export PKG_CONFIG_PATH=$lib/pkgconfig
# shellcheck disable=SC2046
"$cc" -std=c99 "$source/examples/files.c" $(pkg-config --cflags --libs vorn) -o "$work/files-pc" ||
  fail "the example does not build with pkg-config"
needed=$(readelf -d "$work/files-pc" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p' | grep -v '^libc\.')
[[ $needed == "libVornClient.so.${version%%.*}" ]] || fail "the example needs more: $needed"
# Read whole first: grep -q would stop reading early and, under pipefail, fail ldd's last write.
loaded=$(LD_LIBRARY_PATH=$lib ldd "$work/files-pc")
grep -qF "$lib/libVornClient" <<<"$loaded" || fail "the example does not load the installed library"

# The example with find_package, as a project of its own.
cmake -S "$source/examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" --log-level=WARNING >/dev/null || fail "find_package(Vorn) fails"
cmake --build "$work/examples" >/dev/null || fail "the example does not build with find_package"

# Every name that hdfs.h declares resolves by dlsym in the installed library.
names=$(grep -ozE 'VORN_EXPORT[^;]*;' "$include/vorn/hdfs.h" | tr '\0\n' '  ' |
  grep -oE '[A-Za-z_][A-Za-z0-9_]*(\(| *;)' | tr -d '(; ')
[[ $(wc -w <<<"$names") -ge 85 ]] || fail "hdfs.h declares only $(wc -w <<<"$names") names"
{
  echo '#include <dlfcn.h>'
  echo '#include <stdio.h>'
  echo 'static const char* const names[] = {'
  for name in $names; do echo "  \"$name\","; done
  echo '};'
  echo 'int main(int argc, char** argv) {'
  echo '  void* library = dlopen(argv[argc - 1], RTLD_NOW);'
  echo '  if (!library) { fprintf(stderr, "%s\n", dlerror()); return 1; }'
  echo '  int missing = 0;'
  echo '  for (size_t i = 0; i < sizeof names / sizeof *names; ++i) {'
  echo '    if (!dlsym(library, names[i])) { fprintf(stderr, "no %s\n", names[i]); missing = 1; }'
  echo '  }'
  echo '  return missing;'
  echo '}'
} >"$work/resolve.c"
"$cc" -std=c99 "$work/resolve.c" -ldl -o "$work/resolve"
"$work/resolve" "$lib/libVornClient.so" || fail "a name of hdfs.h does not resolve"

# Every hb_ and mdb_ name of the table C interface resolves: the forwarders of the interface's one
# list and their targets, the logging functions, and the mdb_ functions without a twin.
entries=$(grep -v '^ *//' "$source/src/api/table/forwarder_list.inc")
table_names=$( {
  grep -oE 'VORN_SAME\([a-z0-9_]+' <<<"$entries" | sed -E 's/VORN_SAME\((.*)/hb_\1 mdb_\1/'
  grep -oE 'VORN_(RENAME|FORWARD)\(hb_[a-z0-9_]+' <<<"$entries" | sed -E 's/VORN_[A-Z]+\(//'
  grep -oE '\bmdb_[a-z0-9_]+' <<<"$entries"
  grep -ozE 'VORN_EXPORT[^;]*;' "$include/vorn/table.h" "$include/vorn/table_extras.h" | tr '\0\n' '  ' |
    grep -oE '\b(hb|mdb)_[a-z0-9_]+ *\(' | tr -d '( '
} | tr ' ' '\n' | sort -u)
{
  echo '#include <dlfcn.h>'
  echo '#include <stdio.h>'
  echo 'static const char* const names[] = {'
  for name in $table_names; do echo "  \"$name\","; done
  echo '};'
  sed -n '/^int main/,$p' "$work/resolve.c"
} >"$work/resolve_table.c"
"$cc" -std=c99 "$work/resolve_table.c" -ldl -o "$work/resolve_table"
"$work/resolve_table" "$lib/libVornClient.so" || fail "a name of the table C interface does not resolve"
hb_count=$(grep -c '^hb_' <<<"$table_names")
mdb_count=$(grep -c '^mdb_' <<<"$table_names")
[[ $hb_count -eq 135 && $mdb_count -eq 147 ]] ||
  fail "the table C interface has $hb_count hb_ and $mdb_count mdb_ names, not 135 and 147"

# Every function that the streams header declares resolves.
streams_names=$(grep -ozE 'VORN_EXPORT[^;]*;' "$include/vorn/streams.h" | tr '\0\n' '  ' |
  grep -oE '\bstreams_[a-z0-9_]+ *\(' | tr -d '( ' | sort -u)
{
  echo '#include <dlfcn.h>'
  echo '#include <stdio.h>'
  echo 'static const char* const names[] = {'
  for name in $streams_names; do echo "  \"$name\","; done
  echo '};'
  sed -n '/^int main/,$p' "$work/resolve.c"
} >"$work/resolve_streams.c"
"$cc" -std=c99 "$work/resolve_streams.c" -ldl -o "$work/resolve_streams"
"$work/resolve_streams" "$lib/libVornClient.so" || fail "a name of streams.h does not resolve"

# Exported: the documented C names, the library's own C++ namespace (which holds the message
# classes its C++ interface takes), and nothing of the runtimes it is built on.
symbols=$(nm -D --defined-only -C "$lib/libVornClient.so" | awk '$2 ~ /[TDBRVWiu]/ { $1=""; $2=""; print substr($0, 3) }')
[[ -n $symbols ]] || fail "the library exports nothing"
leaked=$(grep -E '^(google::|boost::|absl::|std::|(SSL|EVP|CRYPTO|BIO|ERR|X509)_)' <<<"$symbols" || true)
[[ -z $leaked ]] || fail "the library exports runtime symbols:"$'\n'"$(head -20 <<<"$leaked")"
unknown=$(grep -vE '^(vorn::|hdfs|hb_|mdb_|Mdb[A-Z]|gni|hadoopRz|hadoopReadZero|readDirect|getVornBuildVersion|updateCldbInfo|cldbInfoFileModTime|markAsHostStats|MAX_SYMLINK_HEIGHT|PADDING_BUF_LEN|JNI_OnLoad|Java_com_vorn_|addReferralsCb|clearReferralsCb|g_ignoreClusterGroup|initOssl|OSSL_|streams_|VORN_[0-9])' <<<"$symbols" |
  grep -vE '^(typeinfo|vtable|VTT|guard variable|construction vtable|non-virtual thunk|virtual thunk|transaction clone)' || true)
[[ -z $unknown ]] || fail "the library exports undocumented symbols:"$'\n'"$(head -20 <<<"$unknown")"

# The gateway's tables and wrappers: every C name that its installed header declares is exported.
gateway_names=$(grep -oE '\b(gni[A-Za-z_]+|Mdb[A-Za-z]+)\b' "$include/vorn/gateway_tables.h" | sort -u)
[[ $(wc -w <<<"$gateway_names") -eq 57 ]] ||
  fail "gateway_tables.h names $(wc -w <<<"$gateway_names") tables and wrappers, not 57"
for name in $gateway_names; do
  grep -qx "$name" <<<"$symbols" || fail "gateway_tables.h's $name is not exported"
done

# Every function that the native table interface declares is exported, in the library's namespace.
names=$(grep -oE 'VORN_EXPORT [^(]*\(' "$include/vorn/libdb.h" | grep -oE '[A-Za-z_][A-Za-z0-9_]*\($' |
  tr -d '(' | sort -u)
[[ $(wc -w <<<"$names") -ge 12 ]] || fail "libdb.h declares only $(wc -w <<<"$names") names"
for name in $names; do
  grep -q "^vorn::fs::$name(" <<<"$symbols" || fail "libdb.h's $name is not exported"
done
echo "ok: installed into $prefix; $(wc -l <<<"$symbols") symbols exported"
