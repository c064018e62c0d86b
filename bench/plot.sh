#!/usr/bin/env bash
# plot.sh TABLE OUT.svg
# Draws the speed table that compare.sh prints (saved to TABLE) as a bar chart of
# encode and decode speed in x realtime per codec. Needs gnuplot (apt-get install
# gnuplot-nox).
set -euo pipefail
table=${1:?usage: plot.sh TABLE OUT.svg}
out=${2:?usage: plot.sh TABLE OUT.svg}
data=$(mktemp)
trap 'rm -f "$data"' EXIT
# Rows "| codec | ratio | enc x | enc MB/s | dec x | dec MB/s | rss |" of the first table.
awk -F'|' '/^\| (vizezu|flac|wavpack)/ && !seen[$2]++ {
  gsub(/^ +| +$/, "", $2); printf "\"%s\" %s %s\n", $2, $4, $6 }' "$table" >"$data"
[ -s "$data" ] || { echo "plot.sh: no speed table in $table" >&2; exit 1; }
# Wider for more rows (the strong modes add three), so that the bars keep their width.
rows=$(wc -l <"$data")
width=$((rows > 5 ? 720 + (rows - 5) * 130 : 720))
gnuplot <<GNUPLOT
set terminal svg size $width,440 font "sans,12" background rgb "white"
set output "$out"
set title "Speed on one core and on all, x realtime (higher is faster)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set yrange [0:*]
set grid ytics
set key top right
set xtics nomirror rotate by 20 right
plot "$data" using 2:xtic(1) title "encode", "" using 3 title "decode"
GNUPLOT
