#!/bin/bash
# Runs one reference benchmark: the reference program first (it writes its outputs
# as reference files), then the DNN stack's program, which checks its output against
# each file and prints the ratios. Every program runs with an empty PoCL kernel cache,
# so first calls include every kernel build; the load average is printed beside the
# figures, since other work on the machine moves them.
# Usage: run_bench.sh sgemm SGEMM_STACK SGEMM_CLBLAST [name=value...]
#        run_bench.sh sgemm-half SGEMM_STACK [name=value...]
#        run_bench.sh conv CONV_STACK CONV_REFERENCE [name=value...]
#        run_bench.sh conv-fft CONV_STACK CONV_REFERENCE [name=value...]
# The sgemm mode first measures the device's single-precision peak with clpeak (the
# best of its vector widths), which the stack's program prints its rate against.
# The conv mode runs the stack twice, each in a fresh process: with the default hints
# (Winograd form for a 3x3 filter on 56x56) and with ReuseBuffers=0 (column expansion;
# the flag that picks the form is process-wide). The conv-fft mode, for the shapes the
# stack takes in the FFT form, runs it with the filter through a view (column
# expansion) first and then as it is, compared with that run as well: its time ratio
# is FFT / column expansion. The sgemm-half mode has no reference program: the stack
# in f32 is the f16 run's reference, whose time ratio is then f16 / f32.
# oneDNN's OpenMP threads wait passively unless OMP_WAIT_POLICY says otherwise: on a
# machine shared with other work, spinning threads that lose their cores slow every
# parallel region many times over, and the figure would measure the other work.
# Exits with 0 when every side ran and agreed, 3 when the stack refused a network (the
# reference figures are printed all the same), 1 on any other failure.
set -uo pipefail
mode=$1
stack=$2
if [ "$mode" = sgemm-half ]; then
  reference=
  shift 2
else
  reference=$3
  shift 3
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
refused=0
failed=0

# run LABEL PROGRAM ARGS...: one program in a fresh process and a fresh kernel cache.
run() {
  local label=$1
  shift
  echo "-- $label; load: $(uptime | sed 's/.*load average: //')"
  POCL_CACHE_DIR=$(mktemp -d -p "$work") "$@"
  local rc=$?
  case $rc in
    0) ;;
    3) refused=1 ;;
    *) failed=1; echo "$label: exit status $rc" >&2 ;;
  esac
}

case $mode in
  sgemm)
    command -v clpeak > /dev/null || { echo "clpeak is not installed (scripts/install-deps)" >&2; exit 1; }
    run "clpeak single precision" sh -c 'clpeak --compute-sp | tee "$0"' "$work/clpeak.txt"
    peak=$(awk -F: '/^ +float[0-9]* +:/ {gsub(/ /, "", $2); if ($2 + 0 > best) best = $2 + 0}
                    END {if (best > 0) print best}' "$work/clpeak.txt")
    [ -n "$peak" ] || { echo "no single-precision figure in clpeak's output" >&2; failed=1; }
    run "CLBlast SGEMM" "$reference" "$work" "$@"
    run "DNN stack SGEMM" "$stack" ${peak:+peak=$peak} "$@" "$work/clblast.ref"
    ;;
  sgemm-half)
    run "DNN stack SGEMM f32" "$stack" type=f32 save="$work/f32.ref" "$@"
    run "DNN stack SGEMM f16" "$stack" type=f16 "$@" "$work/f32.ref"
    ;;
  conv-fft)
    refs=("$work/onednn-nchw.ref" "$work/clblast-convgemm.ref" "$work/direct.ref")
    run "references" env OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-passive}" "$reference" "$work" "$@"
    run "DNN stack, filter through a view" env -u KSX_APPHINT_ReuseBuffers "$stack" filter=view \
      save="$work/columns.ref" "$@" "${refs[@]}"
    run "DNN stack, fixed filter" env -u KSX_APPHINT_ReuseBuffers "$stack" "$@" "${refs[@]}" \
      "$work/columns.ref"
    ;;
  conv)
    refs=("$work/onednn-nchw.ref" "$work/onednn-blocked.ref" "$work/clblast-convgemm.ref"
          "$work/direct.ref")
    run "references" env OMP_WAIT_POLICY="${OMP_WAIT_POLICY:-passive}" "$reference" "$work" "$@"
    run "DNN stack, default hints" env -u KSX_APPHINT_ReuseBuffers "$stack" "$@" "${refs[@]}"
    run "DNN stack, ReuseBuffers=0" env KSX_APPHINT_ReuseBuffers=0 "$stack" "$@" "${refs[@]}"
    ;;
  *)
    echo "usage: run_bench.sh sgemm|conv|conv-fft STACK REFERENCE [name=value...]" >&2
    echo "       run_bench.sh sgemm-half STACK [name=value...]" >&2
    exit 1
    ;;
esac
echo "-- done; load: $(uptime | sed 's/.*load average: //')"
if [ "$failed" -ne 0 ]; then
  exit 1
fi
if [ "$refused" -ne 0 ]; then
  echo "the DNN stack refused a network: its figures are missing above" >&2
  exit 3
fi
