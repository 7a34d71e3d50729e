#!/usr/bin/env bash
# Runs scripts/check-layers over trees that hold a single include.
set -euo pipefail
project=$(cd "$(dirname "$0")/../.." && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir "$tree/src"
cp "$project/src/layers.txt" "$tree/src"

failures=0
while read -r expected file header; do
  mkdir -p "$(dirname "$tree/$file")"
  echo "#include $header" >"$tree/$file"
  "$project/scripts/check-layers" "$tree" 2>/dev/null && verdict=allowed || verdict=refused
  if [[ $verdict != "$expected" ]]; then
    echo "$header in $file: $verdict, but should be $expected"
    failures=$((failures + 1))
  fi
  rm "$tree/$file"
done <<'CASES'
allowed src/rpc/a.cc        "base/status.h"
allowed src/rpc/a.cc        "rpc/b.h"
allowed src/base/a.cc       "proto/common.pb.h"
allowed src/api/jni/a.cc    <jni.h>
allowed standin/a.cc        "base/status.h"
refused src/base/a.h        "rpc/b.h"
refused src/base/a.h        <rpc/b.h>
refused src/base/a.h        "base/../rpc/b.h"
refused src/file/inode/a.cc "file/io/b.h"
refused src/client/a.cc     <jni.h>
refused src/client/a.cc     "standin/cluster.h"
refused src/unlisted/a.cc   "base/status.h"
refused standin/a.cc        "security/security.h"
CASES

# Two folders that include each other: one of them includes a higher layer.
mkdir -p "$tree/src/base" "$tree/src/rpc"
echo '#include "rpc/b.h"' >"$tree/src/base/a.h"
echo '#include "base/a.h"' >"$tree/src/rpc/b.h"
if "$project/scripts/check-layers" "$tree" 2>/dev/null; then
  echo "a cycle between base and rpc: allowed, but should be refused"
  failures=$((failures + 1))
fi
((failures == 0))
