#!/bin/bash
# Measures the same device with cl_selftest and with clpeak, each side in turn RUNS times,
# and prints the medians side by side in bytes per second (cl_selftest's MB is 2^20
# bytes, clpeak's GBPS 10^9 bytes per second), with the load average of each run.
# Usage: run_bench.sh CL_SELFTEST TRANSFER_ROUNDS_WARM [RUNS]
set -euo pipefail
selftest=$1
warm=$2
runs=${3:-3}
command -v clpeak > /dev/null || { echo "clpeak is not installed (scripts/install-deps)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export POCL_CACHE_DIR=${POCL_CACHE_DIR:-$work/pocl-cache}

load() { cut -d' ' -f1 /proc/loadavg; }
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# cl_selftest's MB/s as GB/s (10^9 bytes).
gbps() { awk -v mbs="$1" 'BEGIN {printf "%.2f\n", mbs * 1048576 / 1e9}'; }

# One cl_selftest row in a fresh directory; its metric log is kept as $work/<row>.<run>.
selftest_row() {
  local name=$1 run=$2 dir="$work/$1.$2.dir"
  mkdir -p "$dir"
  (cd "$dir" && "$selftest" "$name" > /dev/null 2> "$work/$name.$run.log") ||
    { echo "cl_selftest $name failed" >&2; cat "$work/$name.$run.log" >&2; exit 1; }
  cp "$dir/clselftestmetric.log" "$work/$name.$run"
}

widths=(float float2 float4 float8 float16)
types=(uint uint2 uint4 uint8 uint16)
loads=()
for ((run = 0; run < runs; ++run)); do
  loads+=("$(load)")
  selftest_row memread "$run"
  clpeak --global-bandwidth > "$work/clpeak-global.$run"
  selftest_row transfer "$run"
  clpeak --transfer-bandwidth --use-event-timer > "$work/clpeak-transfer.$run"
  "$warm" > "$work/warm.$run"
  selftest_row floatvec "$run"
  clpeak --compute-sp > "$work/clpeak-sp.$run"
  selftest_row int "$run"
  clpeak --compute-integer > "$work/clpeak-int.$run"
done
loads+=("$(load)")

ours_metric() { # step label row -> median MB/s over the runs
  for ((run = 0; run < runs; ++run)); do
    awk -F, -v step="$1" -v label="$2" '$1 == step && $2 == label {print $3}' "$work/$3.$run"
  done | median
}
clpeak_value() { # file prefix, label -> median GB/s
  for ((run = 0; run < runs; ++run)); do
    awk -F: -v label="$2" '{k = $1; gsub(/^ +| +$/, "", k)} k == label {gsub(/ /, "", $2); print $2; exit}' \
      "$work/$1.$run"
  done | median
}
# One 64 MB round by the transfer test's method, on fresh and on warm memory.
warm_round() { # "cold|warm" "upload|download" -> median MB/s
  for ((run = 0; run < runs; ++run)); do
    awk -v key="$1 $2" '$1 " " $2 == key {print $3}' "$work/warm.$run"
  done | median
}

pair() { # name, ours GB/s, clpeak GB/s
  awk -v name="$1" -v ours="$2" -v peak="$3" \
    'BEGIN {printf "%-36s %11.2f %10.2f %9.0f%%\n", name, ours, peak, (ours / peak - 1) * 100}'
}

echo "cl_selftest against clpeak, medians of $runs runs each, GB/s (10^9 bytes per second)"
echo "load average at the start of each run and at the end: ${loads[*]}"
printf "%-36s %11s %10s %10s\n" pair cl_selftest clpeak difference
for i in "${!types[@]}"; do
  pair "memread ${types[$i]} / global ${widths[$i]}" \
    "$(gbps "$(ours_metric Verify_MemReadKernel "${types[$i]}" memread)")" \
    "$(clpeak_value clpeak-global "${widths[$i]}")"
done
write=$(clpeak_value clpeak-transfer enqueueWriteBuffer)
read=$(clpeak_value clpeak-transfer enqueueReadBuffer)
pair "transfer upload / enqueueWriteBuffer" "$(gbps "$(ours_metric Verify_Transfer Upload transfer)")" "$write"
pair "transfer download / enqueueReadBuffer" "$(gbps "$(ours_metric Verify_Transfer Download transfer)")" "$read"
for when in cold warm; do
  pair "$when 64 MB upload / WriteBuffer" "$(gbps "$(warm_round $when upload)")" "$write"
  pair "$when 64 MB download / ReadBuffer" "$(gbps "$(warm_round $when download)")" "$read"
done

echo
echo "Arithmetic, GFLOP/S or GIOP/S (10^9 operations per second)"
printf "%-36s %11s %10s %10s\n" pair cl_selftest clpeak difference
for width in float float2 float4 float8 float16; do
  pair "floatvec Mad $width / compute-sp" "$(ours_metric Verify_Floatops "${width}Mad" floatvec)" \
    "$(clpeak_value clpeak-sp "$width")"
done
for width in int int2 int4; do
  pair "int Mad $width / compute-integer" "$(ours_metric Verify_Int "${width}Mad" int)" \
    "$(clpeak_value clpeak-int "$width")"
done

cat <<'NOTES'

Why a pair may differ by more than 10%:
- memread: one kernel of 128 loads per work-item over four 16 MiB buffers, timed once by
  its profiling event (start to end); each work-item reads 32 consecutive elements of each
  buffer, which suits a CPU device's caches and vectoriser, while clpeak's kernels use an
  access pattern and sizes of their own and repeat them, taking the mean. A single
  few-millisecond kernel on a shared CPU device also swings with the load. uchar and
  ushort have no clpeak width and are not paired.
- transfer: the mean of 16 per-round rates of blocking transfers of 4 to 64 MB at random
  offsets, each timed in microseconds on the wall clock around the enqueue and clFinish
  (so the host's wait is included), the small first rounds weighing as much as the 64 MB
  one; clpeak times repeated transfers of one size with the device's events. Both device
  buffers and the host arrays are touched before the first round, so no round pays first
  page faults. The "cold" and "warm" 64 MB lines time one 64 MB round by the same method
  on fresh and then on the same, warm buffers.
- memcpy counts only the bytes written, half of those moved: it has no clpeak pair.
- Mad: one launch of 65536 work-items, each a chain of dependent multiply-adds (98 per
  iteration for float, 40 for int), each counted as two operations; clpeak's kernels
  interleave independent chains and repeat the launch. float3 has no clpeak width; "int"
  has no int8 or int16.
- Add, Mul and Div have no clpeak pair: under -cl-fast-relaxed-math a chain of additions may
  be reassociated, so their rates are not comparable; launch latency has none either
  ("nop" is not timed).
NOTES
