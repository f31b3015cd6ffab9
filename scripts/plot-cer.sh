#!/usr/bin/env bash
# Draws an error-rate table as a PNG: character error rate against SNR, one curve per setting.
# The table is what `build/dev/bench/cer_table --tsv` prints (any number of setting columns).
# Installs gnuplot-nox when missing.
#   scripts/plot-cer.sh TABLE.tsv OUT.png ["title"]
#   scripts/plot-cer.sh --measure OUT.tsv OUT.png ["title"]   measure first (cer_table, about a minute)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--measure" ]; then
  [ $# -ge 3 ] || { echo "usage: $0 --measure OUT.tsv OUT.png [title]" >&2; exit 2; }
  shift
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target cer_table >/dev/null
  build/dev/bench/cer_table --tsv >"$1"
fi
[ $# -ge 2 ] || { echo "usage: $0 TABLE.tsv OUT.png [title]" >&2; exit 2; }
tsv=$1 png=$2
[ -r "$tsv" ] || { echo "plot-cer: cannot read $tsv" >&2; exit 1; }
# The table's own comment line (its measuring conditions) is the default title.
title=${3:-$(sed -n 's/^# *//p' "$tsv" | head -n 1)}

if ! command -v gnuplot >/dev/null; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "plot-cer: installing gnuplot-nox" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends gnuplot-nox >/dev/null
fi
# gnuplot strings in single quotes take everything but a single quote literally.
quote() { printf "'%s'" "${1//\'/\'\'}"; }
gnuplot -e "tsv=$(quote "$tsv"); png=$(quote "$png"); heading=$(quote "$title")" bench/cer-plot.gp
echo "$png"
