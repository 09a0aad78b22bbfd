#!/usr/bin/env bash
# installed_tree_test.sh BUILD_DIR CLIENT_SOURCE
# Installs the build into a fresh prefix and uses it from there only, as a user would:
# the RUNPATHs lead nowhere but into the prefix, tenra_selftest passes, a program built
# against the installed header with pkg-config runs a graph, and vulkaninfo loads the
# installed layer through its installed manifest.
#
# Environment: CC (compiler for the client), KSX_CLIENT_FLAGS (extra compiler flags),
# KSX_SOFTWARE_VULKAN_ICD (the software Vulkan driver's manifest), KSX_FOREIGN_PRELOAD
# (preloaded into programs not built here that load our libraries: the sanitizer
# runtime of an instrumented build).
set -euo pipefail
build=$1 client=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "installed_tree_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }
# From here on nothing of the build tree may be reachable.
libdir=$(dirname "$(find "$prefix" -name 'libKSXTENRA.so' -print -quit)")
[ -d "$libdir" ] || fail "libKSXTENRA.so is not installed"

# Every installed program and library: a SONAME with a version for libraries, and
# RUNPATH entries only relative to $ORIGIN.
while IFS= read -r file; do
  dynamic=$(readelf -d "$file")
  runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/\1/p' <<<"$dynamic")
  IFS=: read -ra entries <<<"$runpath"
  for entry in "${entries[@]}"; do
    [[ $entry == '$ORIGIN'* ]] || fail "$file: RUNPATH entry '$entry' is not relative to \$ORIGIN"
  done
  # Judge by the file's own name: the temporary prefix's path may itself contain ".so".
  if [[ $(basename "$file") == lib*.so* ]]; then
    grep -Eq 'SONAME.*\[lib[^]]+\.so\.[0-9]+\]' <<<"$dynamic" || fail "$file: no versioned SONAME"
  fi
done < <(find "$prefix" -type f \( -name '*.so*' -o -perm -u+x \))
if grep -rlF "$(cd "$build" && pwd)" "$prefix" --include='*.json' --include='*.pc' --include='*.h'; then
  fail "installed text files name the build tree"
fi

# tenra_selftest from the installed tree.
mkdir "$work/run"
status=0
(cd "$work/run" && "$prefix/bin/tenra_selftest") >"$work/selftest.out" || status=$?
cat "$work/selftest.out"
[ "$status" -eq 0 ] && grep -qx PASSED "$work/selftest.out" || fail "installed tenra_selftest did not pass"

# A user's program built with pkg-config against the installed header and libraries.
export PKG_CONFIG_PATH=$libdir/pkgconfig
read -ra pc_flags <<<"$(pkg-config --cflags --libs ksxtenra)"
read -ra extra_flags <<<"${KSX_CLIENT_FLAGS:-}"
"${CC:-cc}" -std=c11 -Wall -Wextra -Werror "${extra_flags[@]}" -o "$work/graph_client" "$client" \
  "${pc_flags[@]}" "-Wl,-rpath,$(pkg-config --variable=libdir ksxtenra)"
(cd "$work/run" && "$work/graph_client")

# vulkaninfo with the installed layer, in a private mount namespace whose tmpfs holds
# the trace-marker file the layer writes to.
[ -n "${KSX_SOFTWARE_VULKAN_ICD:-}" ] || fail "KSX_SOFTWARE_VULKAN_ICD is not set"
manifests=$(find "$prefix" -path '*/vulkan/explicit_layer.d' -type d)
[ -f "$manifests/VkLayer_tsl_systrace.json" ] || fail "the layer manifest is not installed"
cat >"$work/vulkaninfo.sh" <<'EOF'
set -eu
mount -t tmpfs -o size=16m ksx-install-test /sys/kernel/debug
mkdir /sys/kernel/debug/tracing
: >/sys/kernel/debug/tracing/trace_marker
status=0
LD_PRELOAD=${KSX_FOREIGN_PRELOAD:-} vulkaninfo --summary >"$1/vulkaninfo.out" 2>"$1/vulkaninfo.err" || status=$?
cp /sys/kernel/debug/tracing/trace_marker "$1/markers"
exit $status
EOF
env -u VK_ADD_LAYER_PATH VK_LAYER_PATH="$manifests" VK_INSTANCE_LAYERS=VK_LAYER_TSL_systrace \
  VK_ICD_FILENAMES="$KSX_SOFTWARE_VULKAN_ICD" VK_LOADER_DEBUG=layer \
  unshare -m --propagation private bash "$work/vulkaninfo.sh" "$work" \
  || { cat "$work/vulkaninfo.err"; fail "vulkaninfo --summary failed"; }
grep -q VK_LAYER_TSL_systrace "$work/vulkaninfo.out" || fail "vulkaninfo does not list the layer"
# The loader names the library it put in the stack; it must be the installed one.
loaded=$(sed -n 's/.*Library: *\(.*libVkLayer_tsl_systrace[^ ]*\)$/\1/p' "$work/vulkaninfo.err" | head -n 1)
[ -n "$loaded" ] || { cat "$work/vulkaninfo.err"; fail "the loader put no systrace layer library in the stack"; }
[ "$(realpath "$loaded")" = "$(realpath "$libdir"/libVkLayer_tsl_systrace.so.*.*)" ] \
  || fail "the loader loaded $loaded, not the installed layer in $libdir"
head -n 1 "$work/markers" | grep -Eq '^B\|[0-9]+\|vkCreateInstance$' \
  || { head "$work/markers"; fail "the layer wrote no vkCreateInstance marker"; }
tail -n 1 "$work/markers" | grep -qx E || fail "the last marker is not an end marker"
echo "installed_tree_test: $(grep -c '^B|' "$work/markers") commands traced from the installed layer"
