#!/bin/bash
# Decodes a generated 256 MiB trace to /dev/null a few times and prints the
# median throughput beside the median time `cat` takes to copy the same file.
# Usage: run_bench.sh DECODER GENERATOR TRACE_FILE [RUNS]
set -euo pipefail
decoder=$1
generator=$2
trace=$3
runs=${4:-5}
mib=256

if [[ ! -f $trace || $(stat -c %s "$trace") -ne $((mib * 1024 * 1024)) ]]; then
  echo "generating ${mib} MiB trace in $trace"
  "$generator" "$trace" "$mib"
fi

seconds() { # runs the command once with output to /dev/null, prints wall seconds
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN {printf "%.4f\n", ns / 1e9}'
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

cat "$trace" > /dev/null # warm the page cache
cat_times=() decode_times=()
for ((i = 0; i < runs; ++i)); do
  cat_times+=("$(seconds cat "$trace")")
  decode_times+=("$(seconds "$decoder" -bin "$trace" 2>/dev/null)")
done
cat_median=$(printf '%s\n' "${cat_times[@]}" | median)
decode_median=$(printf '%s\n' "${decode_times[@]}" | median)
printf 'trace: %d MiB, %d runs, medians\n' "$mib" "$runs"
awk -v mib="$mib" -v c="$cat_median" -v d="$decode_median" 'BEGIN {
  printf "cat        : %8.3f s  %9.1f MiB/s\n", c, mib / c
  printf "ksxhtb2txt : %8.3f s  %9.1f MiB/s\n", d, mib / d
}'
