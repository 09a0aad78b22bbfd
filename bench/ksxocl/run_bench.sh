#!/bin/bash
# The host-side cost of one enqueue through libKSXOCL and through the system OpenCL
# loader: runs the two builds of enqueue_cost in turn, RUNS times each (so that a change
# of the machine's load falls on both), and prints per mode and form the minimum and
# median microseconds per enqueue call over all timed rounds, libKSXOCL's against the
# loader's, and the median time of a whole round including clFinish.
# First, untimed, the build in front of libKSXOCL's test seam checks that every form
# releases every event it gets.
# Usage: run_bench.sh ENQUEUE_COST_COUNTED ENQUEUE_COST_KSXOCL ENQUEUE_COST_LOADER
#                     [RUNS] [COUNT] [ROUNDS]
set -euo pipefail
counted=$1
ksxocl=$2
loader=$3
runs=${4:-3}
count=${5:-20000}
rounds=${6:-6}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export POCL_CACHE_DIR=${POCL_CACHE_DIR:-$work/pocl-cache}

"$counted" "$count" 2 > "$work/counted"

load() { cut -d' ' -f1 /proc/loadavg; }
loads=()
for ((run = 0; run < runs; ++run)); do
  loads+=("$(load)")
  "$loader" "$count" "$rounds" > "$work/loader.$run"
  "$ksxocl" "$count" "$rounds" > "$work/ksxocl.$run"
done
loads+=("$(load)")

# side mode form column: column 4 is microseconds per enqueue, 5 milliseconds per round
samples() {
  cat "$work/$1".* | awk -v mode="$2" -v form="$3" -v column="$4" \
    '$1 == "sample" && $2 == mode && $3 == form {print $column}'
}
minimum() { sort -g | head -1; }
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

table() { # mode
  printf "%-13s %21s %21s %13s %21s\n" "$1" "libKSXOCL us/enqueue" "loader us/enqueue" \
         "libKSXOCL/ldr" "round incl. clFinish"
  printf "%-13s %10s %10s %10s %10s %6s %6s %10s %10s\n" form min median min median min \
         median libKSXOCL loader
  local form
  for form in launch launch+event launch+wait1 marker+event write16; do
    awk -v f="$form" \
        -v kmin="$(samples ksxocl "$1" "$form" 4 | minimum)" \
        -v kmed="$(samples ksxocl "$1" "$form" 4 | median)" \
        -v lmin="$(samples loader "$1" "$form" 4 | minimum)" \
        -v lmed="$(samples loader "$1" "$form" 4 | median)" \
        -v kt="$(samples ksxocl "$1" "$form" 5 | median)" \
        -v lt="$(samples loader "$1" "$form" 5 | median)" 'BEGIN {
      printf "%-13s %10.3f %10.3f %10.3f %10.3f %6.2f %6.2f %7.1f ms %7.1f ms\n",
             f, kmin, kmed, lmin, lmed, kmin / lmin, kmed / lmed, kt, lt}'
  done
}

echo "One enqueue's host cost: $count commands per round on one in-order queue, only the"
echo "enqueue loop timed; $((runs * (rounds - 1))) rounds per side and mode ($runs runs of" \
     "$((rounds - 1)) after a warm-up round)."
echo "The forms with an event include its clReleaseEvent (launch+wait1 the previous one's)."
grep -h '^device' "$work/ksxocl.0" "$work/loader.0"
echo "processors: $(awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status);" \
     "load average at the start of each run and at the end: ${loads[*]}"
echo
echo "held: the device runs nothing during the loop (its first command waits for a user"
echo "event set after it), so the loop is the host's path alone."
table held
echo
echo "running: the device runs the commands as they come, on the same processors, and"
echo "takes the runtime's locks between the loop's calls."
table running
echo
echo "The last two columns are medians of a round's wall time, the enqueue loop and"
echo "clFinish: the device's part. Each round checked the counter every launch bumps and"
echo "every write's 16 bytes; a run in front of libKSXOCL's test seam found every event"
echo "handed back released."
