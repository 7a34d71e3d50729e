#!/bin/bash
# Usage: survivable_faults_test.sh PATH-OF-VORN-STANDIN PATH-OF-FILES-EXAMPLE
# The faults of --faults are those that a hard-mounted client survives unseen: a client that makes,
# writes, reads back, renames and removes files under them must not notice, whatever the seed.
set -u
standin=$1
client=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

disturbed=0
for seed in 1 2 3 4; do
  output=$("$standin" --secure --faults "$seed:3" -- "$client" 2>&1)
  status=$?
  [ $status = 0 ] || { echo "FAILED: seed $seed: the client ended with $status: $output"; exit 1; }
  tally=$(grep -o "with seed $seed, [0-9]* requests met .*" <<<"$output") ||
    { echo "FAILED: seed $seed: no tally: $output"; exit 1; }
  counts=$(grep -o '[0-9]* [a-z]' <<<"${tally#*met }" | awk '{ sum += $1 } END { print sum }')
  disturbed=$((disturbed + counts))
done
[ $disturbed -ge 8 ] || { echo "FAILED: only $disturbed requests were disturbed"; exit 1; }
