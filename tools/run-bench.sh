#!/usr/bin/env bash
# Runs every benchmark of a release build, one after the other (the CPU
# figures must not share the machine), and prints their figures as one
# Markdown table with the machine they were taken on. Each benchmark prints
# its figures as lines "FIGURE name|value|unit"; everything else it prints
# goes to bench.log in the build folder.
set -euo pipefail
dir=${1:-build/release}
if [ ! -d "$dir/bench" ]; then
  echo "run-bench: no benchmarks in $dir/bench (build it first: make release)" >&2
  exit 1
fi
log="$dir/bench.log"
: >"$log"

# The table's order; benchmarks not named here follow in name order.
order=(terminal renderer window opl2 player pacing startup)
benches=()
for name in "${order[@]}"; do
  [ -x "$dir/bench/bench_$name" ] && benches+=("$dir/bench/bench_$name")
done
for b in "$dir"/bench/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b"); name=${name#bench_}
  [[ " ${order[*]} " == *" $name "* ]] || benches+=("$b")
done

rows=()
for b in "${benches[@]}"; do
  name=$(basename "$b")
  echo "run-bench: $name" >&2
  echo "== $name" >>"$log"
  status=0
  out=$("$b" 2>&1) || status=$?
  printf '%s\n' "$out" >>"$log"
  found=0
  while IFS='|' read -r figure value unit; do
    rows+=("| ${figure#FIGURE } | $value | $unit |")
    found=1
  done < <(printf '%s\n' "$out" | grep '^FIGURE ' || true)
  if [ "$status" -ne 0 ]; then
    rows+=("| $name | failed (exit $status, see $log) | |")
  elif [ "$found" -eq 0 ]; then
    rows+=("| $name | no figures (see $log) | |")
  fi
done

# The web page's figures, when the page is built (make web) and chromium is there.
page=$(dirname "$dir")/web
if [ -f "$page/index.html" ] && [ -x /usr/bin/chromium ]; then
  echo "run-bench: web page" >&2
  echo "== web page" >>"$log"
  status=0
  out=$(python3 "$(dirname "$0")/../bench/web_page.py" "$page" 2>&1) || status=$?
  printf '%s\n' "$out" >>"$log"
  while IFS='|' read -r figure value unit; do
    rows+=("| ${figure#FIGURE } | $value | $unit |")
  done < <(printf '%s\n' "$out" | grep '^FIGURE ' || true)
  [ "$status" -eq 0 ] || rows+=("| web page | failed (exit $status, see $log) | |")
fi

cpu=$(grep -m1 '^model name' /proc/cpuinfo | sed 's/^[^:]*: *//' || true)
build=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
echo "Machine: ${cpu:-unknown CPU}, $(nproc) logical cores, Linux $(uname -r)"
echo "Build: ${build:-unknown} ($("${compiler:-c++}" --version 2>/dev/null | head -n 1))"
echo
echo "| Figure | Value | Unit |"
echo "|---|---:|---|"
printf '%s\n' "${rows[@]}"
