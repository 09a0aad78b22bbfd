#!/bin/bash
# Runs cl_selftest's "floatvec" and "halfvec" rows in one run and prints, per width and
# kernel, the two rates side by side with their ratio. The rows differ in size
# (floatvec: 65536 instances of 400 iterations; halfvec: 1048576 of 100), so the rates,
# not the times, are compared.
# Usage: run_half_bench.sh CL_SELFTEST
set -euo pipefail
selftest=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export POCL_CACHE_DIR=${POCL_CACHE_DIR:-$work/pocl-cache}

load() { cut -d' ' -f1 /proc/loadavg; }
start_load=$(load)
(cd "$work" && "$selftest" floatvec halfvec > /dev/null 2> "$work/log") ||
  { echo "cl_selftest floatvec halfvec failed" >&2; cat "$work/log" >&2; exit 1; }

# Each kernel's block starts "<type> <kernel>:" and holds one "GFLOP/S" line (halfvec's
# SOP kernel: its GFLOP/S line, three operations per sum of products).
awk '
  /^(float|half)[0-9]* (Add|Mul|Mad|Div|SOP):$/ { key = $1 " " substr($2, 1, length($2) - 1) }
  /^Verify_(Floatops|Halfops): GFLOP\/S/ { print key, $NF }
  /^(floatvec|halfvec): Test took/ { print "row", substr($1, 1, length($1) - 1), $4 }
' "$work/log" > "$work/rates"

echo "floatvec and halfvec in one run of cl_selftest, GFLOP/S (10^9 operations per second)"
echo "load average at the start and at the end: $start_load $(load)"
awk '$1 == "row" {printf "%-9s %s seconds\n", $2, $3}' "$work/rates"
printf "%-6s %-5s %10s %10s %11s\n" width kernel floatvec halfvec "half/float"
for width in "" 2 3 4 8 16; do
  for kernel in Add Mul Mad Div; do
    awk -v f="float$width $kernel" -v h="half$width $kernel" -v w="${width:-1}" -v k="$kernel" '
      $1 " " $2 == f {float = $3} $1 " " $2 == h {half = $3}
      END {printf "%-6s %-5s %10.3f %10.3f %10.3fx\n", w, k, float, half, half / float}' "$work/rates"
  done
  awk -v h="half$width SOP" -v w="${width:-1}" '$1 " " $2 == h {
      printf "%-6s %-5s %10s %10.3f %11s\n", w, "SOP", "-", $3, "-"}' "$work/rates"
done

cat <<'NOTES'

What half arithmetic costs here (perf record of the halfvec row): the CPU device has no
half arithmetic, so PoCL's code generator promotes every half operation to float and
rounds the result back after each one: per element and operation a vcvtph2ps (with a
vpmovzxwq), the float operation and a vcvtps2ph, all scalar, on the chain of dependent
statements. The kernels' own code is over 90% of the samples; the conversions, not the
arithmetic, take most of them. floatvec's float operations run in vector registers at the
vector's width with no conversion.
NOTES
