# The benchmark's chart: ns per call of every entry point and its baselines.
# Called as: gnuplot -e "data='chart.dat'; out='chart.png'; heading='...'" chart.gp
set terminal pngcairo size 1400,720 font "DejaVu Sans,11"
set output out
set title "stellixJava: ns per call, median (log scale)\n{/*0.8 ".heading."}"
set style data histograms
set style histogram clustered gap 1.5
set style fill solid 0.85 border rgb "#333333"
set boxwidth 0.9
set logscale y
set yrange [1:*]
set ylabel "ns per call"
set grid ytics mytics lc rgb "#dddddd"
set datafile missing "-"
set key top left horizontal samplen 2 width -2 font ",10"
set xtics nomirror noenhanced font ",10"
set bmargin 5
set datafile columnheaders
plot for [c=2:*] data using c:xtic(1) title columnheader(c)
