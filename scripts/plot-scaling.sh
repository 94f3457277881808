#!/usr/bin/env bash
# Runs the scaling benchmark (or takes a table it wrote) and draws each workload's cost per
# unit, against its smallest size, over the sizes: docs/scaling.png. Installs gnuplot-nox
# when it is missing (through scripts/install-deps.sh, so as root or with sudo).
#   scripts/plot-scaling.sh [CSV] [PNG]   CSV: a table scaling_bench wrote (default: run the
#   benchmark of the built tree now); PNG: where the plot goes (default docs/scaling.png)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUOR_BUILD_DIR:-build}
csv=${1:-}
png=${2:-docs/scaling.png}

if ! command -v gnuplot >/dev/null; then
  if [ "$(id -u)" = 0 ]; then scripts/install-deps.sh gnuplot-nox; else sudo scripts/install-deps.sh gnuplot-nox; fi
fi
if [ -z "$csv" ]; then
  csv=$build/bench/scaling.csv
  "$build/bench/scaling_bench" "$csv"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One data file per workload (w1.dat, w2.dat, ... in the order the table has them), one block
# per measure: a header line with the measure's name, then size and ratio per line; blocks two
# blank lines apart, as gnuplot's "index" wants. "workloads" lists number, name and blocks.
# The update installs become one more panel: per size, the install's time over the least
# work's (the row that follows each install row).
awk -F, -v dir="$work" 'NR > 1 {
  if (!($1 in number)) { number[$1] = ++workloads; name[workloads] = $1 }
  key = $1 SUBSEP $2
  if (!(key in points)) { order[++n] = key; workload[key] = $1; title[key] = $2 " /" $3 }
  points[key] = points[key] $4 " " $6 "\n"
  if ($2 ~ /^update install /) { install = $1 ", " substr($2, 16); installed = $5 }
  else if ($2 ~ /^ *least work/ && install != "") {
    if (!(install in ratios)) installOrder[++installs] = install
    ratios[install] = ratios[install] $4 " " installed / $5 "\n"; install = ""
  }
}
END {
  for (i = 1; i <= n; i++) {
    key = order[i]; w = number[workload[key]]; file = dir "/w" w ".dat"
    if (blocks[w]++) printf "\n\n" >> file
    printf "\"%s\" ratio\n%s", title[key], points[key] >> file
  }
  for (w = 1; w <= workloads; w++) printf "%d\t%s\t%d\n", w, name[w], blocks[w] > (dir "/workloads")
  for (i = 1; i <= installs; i++) {
    if (i > 1) printf "\n\n" >> (dir "/install.dat")
    printf "\"install / least work, %s\" ratio\n%s", installOrder[i], ratios[installOrder[i]] >> (dir "/install.dat")
  }
  print installs + 0 > (dir "/installs")
}' "$csv"
# The longest main-thread task per workload and size, in ms.
awk -F, -v dir="$work" 'NR > 1 {
  key = $1 SUBSEP $4
  if (!(key in longest)) { order[++n] = key; workload[key] = $1; size[key] = $4 }
  if ($7 + 0 > longest[key] + 0) longest[key] = $7; else if (!(key in longest)) longest[key] = $7
}
END {
  for (i = 1; i <= n; i++) {
    key = order[i]; w = workload[key]
    if (!(w in started)) { if (blocks++) printf "\n\n" >> (dir "/main.dat"); printf "\"%s\" ms\n", w >> (dir "/main.dat"); started[w] = 1 }
    printf "%s %s\n", size[key], (longest[key] > 0.001 ? longest[key] : 0.001) >> (dir "/main.dat")
  }
  print blocks > (dir "/mainblocks")
}' "$csv"

panels=$(($(wc -l < "$work/workloads") + 1 + ($(cat "$work/installs") > 0 ? 1 : 0)))
{
  echo "set terminal pngcairo size 1400,$((500 * ((panels + 1) / 2))) font 'DejaVu Sans,10'"
  echo "set output '$png'"
  echo "set multiplot layout $(((panels + 1) / 2)),2 title 'Cost per unit against the smallest size (linear or better: at most 1.5)'"
  echo "set logscale x 10; set grid; set key top left box opaque; set xlabel 'size'; set ylabel 'cost per unit / at the smallest size'"
  echo "set yrange [0:*]"
  while IFS=$'\t' read -r number workload count; do
    echo "set title '$workload'"
    echo "plot for [i=0:$((count - 1))] '$work/w$number.dat' index i using 1:2 with linespoints lw 2 title columnheader(1), 1.5 with lines dt 2 lc rgb 'red' title 'target 1.5'"
  done < "$work/workloads"
  if [ "$(cat "$work/installs")" -gt 0 ]; then
    echo "set title 'update install against the least work that gives the same files'; set ylabel 'install time / least work time'"
    echo "plot for [i=0:$(($(cat "$work/installs") - 1))] '$work/install.dat' index i using 1:2 with linespoints lw 2 title columnheader(1), 1.2 with lines dt 2 lc rgb 'red' title 'target 1.2'"
  fi
  echo "set title 'longest task on the main thread (one frame: 16 ms)'; set logscale y 10; set yrange [*:*]; set ylabel 'ms'"
  echo "plot for [i=0:$(($(cat "$work/mainblocks") - 1))] '$work/main.dat' index i using 1:2 with linespoints lw 2 title columnheader(1), 16 with lines dt 2 lc rgb 'red' title '16 ms'"
  echo "unset multiplot"
} > "$work/plot.gp"
gnuplot "$work/plot.gp"
echo "plot written to $png"
