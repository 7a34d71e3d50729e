#!/bin/bash
# Usage: program_test.sh PATH-OF-VORN-STANDIN
set -u
standin=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch/tmp
mkdir "$TMPDIR"

fail() {
  echo "FAILED: $*"
  exit 1
}

# expect STATUS PATTERN ARGUMENT...: the program ends so, says that, and leaves nothing behind.
expect() {
  local status=$1 pattern=$2 output
  shift 2
  output=$("$standin" "$@" 2>&1)
  [ $? = "$status" ] || fail "$*: the status is not $status: $output"
  [[ $output =~ $pattern ]] || fail "$*: unexpected output: $output"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$*: files are left"
}

expect 3 '^standin-[0-9-]+ secure=true 127\.0\.0\.1:[0-9]+$' \
  --secure -- sh -c 'cat $VORN_HOME/conf/vorn-clusters.conf; exit 3'
expect 0 '^standin-[0-9-]+ [A-Za-z0-9+/=]+$' --secure -- sh -c 'cat $VORN_TICKETFILE_LOCATION'
expect 0 '^connected$' --cldbs 2 --servers 1 --compress lz4 --spread 4 --partitions 4 -- bash -c '
  read -r _ _ _ second <"$VORN_HOME/conf/vorn-clusters.conf"
  : <>"/dev/tcp/${second/://}" && echo connected'
expect 0 'seed 7, 0 requests met 0 delays, .* 0 stopped CLDBs' --faults 7:10 -- true
expect 143 '^$' -- sh -c 'kill -TERM $PPID; exec sleep 100'
expect 127 'cannot run no-such-command' -- no-such-command
expect 0 '^Usage: vorn-standin' --help

expect 2 "unknown option '--fast'" --fast
expect 2 "--compress needs lzf, lz4 or zlib, not 'zip'" --compress zip
expect 2 '--servers needs a number' --servers 0
expect 2 "--spread needs a number from 1 to 50, not '51'" --spread 51
expect 2 "--partitions needs a number from 1 to 64, not '0'" --partitions 0
expect 2 '--cldbs needs a number' --cldbs
expect 2 '--faults needs SEED' --faults 1:0
expect 2 '--home needs a directory' --home /dev/null/home
expect 2 '-- needs a command' --
expect 2 "unknown option '--fast'" --home "$scratch/new" --fast
[ ! -e "$scratch/new" ] || fail "a complaint made the home"

expect 0 "^$scratch/home$" --home "$scratch/home" -- sh -c 'echo $VORN_HOME'
[ -f "$scratch/home/conf/vorn-clusters.conf" ] || fail "--home: the clusters file is gone"

# Without a command it prints the variables and serves until a signal.
mkfifo "$scratch/variables"
"$standin" >"$scratch/variables" &
server=$!
eval "$(head -n 2 "$scratch/variables")"
[ -f "$VORN_HOME/hadoop/hadoop-3.3.4/etc/hadoop/core-site.xml" ]
has_core_site=$?
kill -TERM $server
wait $server || fail "serving: the status is not 0"
[ $has_core_site = 0 ] || fail "serving: there was no core-site.xml"
[ ! -e "$VORN_HOME" ] || fail "serving: the home is left"
