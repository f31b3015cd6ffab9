# Character error rate against SNR, one curve per receiver setting, from a table written by
# `cer_table --tsv` (a comment line, a header of column names, then one row per SNR).
#   gnuplot -e "tsv='table.tsv'; png='plot.png'; heading='...'" bench/cer-plot.gp
# scripts/plot-cer.sh runs it.
if (!exists("heading")) heading = "Character error rate against SNR"
set terminal pngcairo size 820,480 font "Liberation Sans,11" linewidth 1.5
set output png
set datafile separator "\t"
set datafile commentschars "#"
set title heading
set xlabel "SNR in 2500 Hz (dB)"
set x2label "SNR in 0..10240 Hz (dB)"
# The same signal against the noise of the whole band at 20480 frames/s: 10 log10(10240/2500) lower.
set link x2 via x - 6.1236 inverse x + 6.1236
set xtics nomirror
set x2tics 5
set format x2 "%.0f"
set format x "%.0f"
set ylabel "character error rate (%)"
set yrange [0:100]
set ytics 10
set grid
set key right top box opaque
set style data linespoints
plot for [i=2:*] tsv using 1:i title columnheader(i) pointsize 1.2
