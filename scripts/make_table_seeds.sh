#!/bin/sh
# Seeds of the table target from the generated fixture tables: a selector
# byte (material + 3 x kind, as fuzz_table reads it), then the table image.
#   scripts/make_table_seeds.sh TABLES_DIR SEEDS_DIR
set -eu
mkdir -p "$2"
m=0
for material in KQvK KRvK KPvK; do
  k=0
  for kind in rtbw rtbz rtbm; do
    out="$2/${material}_$kind"
    printf "\\$(printf '%03o' $((m + 3 * k)))" > "$out"
    cat "$1/$material.$kind" >> "$out"
    k=$((k + 1))
  done
  m=$((m + 1))
done
