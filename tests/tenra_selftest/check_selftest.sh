#!/usr/bin/env bash
# check_selftest.sh PROGRAM EXPECTED_EXIT PATTERN...
# Runs PROGRAM in a scratch directory, then checks its exit status and that each
# extended regular expression matches a line of its standard output, in order.
set -u
program=$1 expected=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$work/stdout"
(cd "$work" && "$program") >"$out"
status=$?
cat "$out"
if [ "$status" -ne "$expected" ]; then
  echo "check_selftest: exit status $status, expected $expected" >&2
  exit 1
fi
line=0
for pattern in "$@"; do
  found=$(tail -n +"$((line + 1))" "$out" | grep -n -m1 -E -- "$pattern" | cut -d: -f1)
  if [ -z "$found" ]; then
    echo "check_selftest: no line matching '$pattern' after line $line" >&2
    exit 1
  fi
  line=$((line + found))
done
