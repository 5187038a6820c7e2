#!/usr/bin/env bash
# Every output byte of two builds of the tool, compared: each case run with
# OLD and with NEW, their standard output, standard error, exit status and
# every file written (results, summary, plot, model, path) compared byte for
# byte. The cases: the examples (smooth, fit, decode), batch files of
# thousands of sequences under Gaussian, Poisson, raw-weight (with and
# without param_b), two-column and categorical models on 1 and 8 threads, to
# files and to standard output, single series, and failing runs (bad cells,
# short rows, quoted fields spanning lines, an open quote, ...).
#
#   bash bench/cli_batch/same_outputs.sh OLD/sarvetku NEW/sarvetku
#
# Prints the differences and exits 1 when there are any. Not part of the
# test run (about a minute). Inputs under build/bench/cli_batch/cases/ (fixed
# seed); outputs under build/bench/cli_batch/same_outputs/.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
D="$root/build/bench/cli_batch/cases"
E="$root/examples"
work="$root/build/bench/cli_batch/same_outputs"
[ -s "$D/gauss.csv" ] || /usr/bin/python3 "$root/bench/cli_batch/make_cases.py" "$D"

# run NAME ARGS...: one case with $bin, in a directory of its own.
run() {
  local name=$1
  shift
  mkdir -p "$out/$name"
  (cd "$out/$name" && "$bin" "$@" >stdout 2>stderr; echo $? >status)
}

cases() {
  for j in 1 8; do
    run gauss_j$j smooth -m $D/gauss_model.json -d $D/gauss.csv -i patient -c x -t day -j $j -o r.csv -s s.json -p p.svg --plot-id p17
    run gauss_stdout_j$j smooth -m $D/gauss_model.json -d $D/gauss.csv -i patient -c x -t day -j $j -s s.json
    run pois_j$j smooth -m $D/pois_model.json -d $D/pois.csv --delimiter ';' -i id -j $j -o r.csv -s s.json -p p.svg --plot-id s00042
    run pois_stdout_j$j smooth -m $D/pois_model.json -d $D/pois.csv --delimiter ';' -i id -j $j
    run w_j$j smooth -m $D/w_model.json -d $D/w.csv -i seq -j $j -o r.csv -s s.json -p p.svg --plot-id seq7
    run wb_j$j smooth -m $D/wb_model.json -d $D/w.csv -i seq -j $j -o r.csv -s s.json
    run wb_stdout_j$j smooth -m $D/wb_model.json -d $D/w.csv -i seq -j $j -o -
    run mv_j$j smooth -m $D/mv_model.json -d $D/mv.csv -i id -c a,b -j $j -o r.csv -s s.json -p p.svg --plot-id q3
    run cat_j$j smooth -m $D/cat_model.json -d $D/cat.csv -i id -c sym -j $j -o r.csv -s s.json -p p.svg --plot-id c5
  done
  run nile smooth -m $E/nile/nile_model.json -d $E/nile/nile.csv -c flow -t year -o r.csv -s s.json -p p.svg
  run nile_stdout smooth -m $E/nile/nile_model.json -d $E/nile/nile.csv -c flow -t year
  run wsingle_b smooth -m $D/wb_model.json -d $D/w_single.csv -o r.csv -s s.json -p p.svg
  run wsingle_stdout smooth -m $D/w_model.json -d $D/w_single.csv
  run obs_single smooth -m $D/gauss_model.json -d $D/obs_single.csv -c x -t t -o r.csv -s s.json -p p.svg
  run dax_fit fit -d $E/dax/dax_returns.csv -c return --family gaussian --states 2 -o m.json
  run faithful_fit fit -d $E/faithful/faithful.csv --family mvgaussian --states 2 -o m.json
  run disc_fit fit -d $E/discoveries/discoveries.csv -c count --family poisson --states 2 -o m.json
  run gauss_fit fit -d $D/gauss.csv -i patient -c x --family gaussian --states 3 -o m.json
  # Under models the old build fitted, so that both read the same model.
  run faithful_smooth smooth -m $D/faithful_m.json -d $E/faithful/faithful.csv -o r.csv -s s.json -p p.svg
  run dax_decode decode -m $D/dax_m.json -d $E/dax/dax_returns.csv -c return -o d.csv
  run gauss_decode decode -m $D/gauss_model.json -d $D/gauss.csv -i patient -c x -o d.csv
  # Failing runs.
  run bad_cell smooth -m $D/gauss_model.json -d $D/bad_cell.csv -i id -c x -o r.csv
  run short_row smooth -m $D/gauss_model.json -d $D/short_row.csv -i id -c x -o r.csv
  run quoted_span smooth -m $D/gauss_model.json -d $D/quoted_span.csv -i id -c x -o r.csv
  run quoted_open smooth -m $D/gauss_model.json -d $D/quoted_open.csv -i id -c x -o r.csv
  run comes_back smooth -m $D/gauss_model.json -d $D/comes_back.csv -i id -c x -o r.csv
  run w_negative smooth -m $D/w_model.json -d $D/w_negative.csv -i seq -o r.csv
  run w_zero smooth -m $D/w_model.json -d $D/w_zero.csv -i seq -o r.csv
  run w_zero_stdout smooth -m $D/w_model.json -d $D/w_zero.csv -i seq
  run w_comma smooth -m $D/w_model.json -d $D/w_comma.csv --delimiter ';' -o r.csv
  run w_huge smooth -m $D/w_model.json -d $D/w_huge.csv
  run w_k smooth -m $D/w_model.json -d $D/mv.csv
  run pois_bad smooth -m $D/pois_model.json -d $D/pois_bad.csv --delimiter ';' -i id
  run gauss_far smooth -m $D/gauss_model.json -d $D/gauss_far.csv -i id -c x
  run bad_cell_fit fit -d $D/bad_cell.csv -i id -c x --family gaussian --states 2 -o m.json
  run no_file smooth -m $D/gauss_model.json -d $D/none.csv
}

rm -rf "$work"
for which in old new; do
  bin=${!which}
  out="$work/$which"
  if [ "$which" = old ]; then
    mkdir -p "$out"
    "$bin" fit -d $E/faithful/faithful.csv --family mvgaussian --states 2 -o $D/faithful_m.json 2>/dev/null
    "$bin" fit -d $E/dax/dax_returns.csv -c return --family gaussian --states 2 -o $D/dax_m.json 2>/dev/null
  fi
  cases
done
if diff -r "$work/old" "$work/new"; then
  echo "same outputs: $(ls "$work/old" | wc -l) cases, every byte"
else
  exit 1
fi
