#!/usr/bin/env bash
# The tool's batch mode under ThreadSanitizer: Gaussian and Poisson models
# on 8 threads, with the results streamed to a file (the ordered sink) and
# to standard output, the summary, the plot and the progress bar on a
# pseudo-terminal. Any report fails the run.
# Usage: tsan_batch_run.sh TOOL WORK_DIRECTORY
set -euo pipefail
tool=$(realpath "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
cd "$work"
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$here/tsan_suppressions.txt"

cat > gaussian.json <<'JSON'
{"init": [0.5, 0.3, 0.2], "transitions": [[0.8, 0.15, 0.05], [0.1, 0.8, 0.1], [0.05, 0.15, 0.8]],
 "emission": {"family": "gaussian", "mean": [0, 3, 6], "sd": [1, 1.5, 2]}}
JSON
cat > poisson.json <<'JSON'
{"init": [0.5, 0.5], "transitions": [[0.9, 0.1], [0.2, 0.8]],
 "emission": {"family": "poisson", "rate": [1, 5]}}
JSON
# 400 sequences of 1 to 50 counts, which both models take.
awk 'BEGIN { srand(3); print "id,t,x"
             for (s = 0; s < 400; s++) { n = 1 + int(rand() * 50)
               for (t = 0; t < n; t++) printf "s%d,%d,%d\n", s, t, int(rand() * 8) } }' > data.csv

for model in gaussian poisson; do
  args=(smooth -m "$model.json" -d data.csv -i id -c x -t t -j 8)
  "$tool" "${args[@]}" -o "$model.csv" -s "$model.json.out" -p "$model.svg" --plot-id s7 2>"$model.err"
  "$tool" "${args[@]}" -o - > "$model-stdout.csv" 2>>"$model.err"
  cmp "$model.csv" "$model-stdout.csv"
  # On a terminal the progress bar's thread draws while the workers run.
  script -qec "'$tool' ${args[*]} -o '$model-tty.csv'" /dev/null </dev/null >"$model-tty.txt" 2>&1 \
    || { cat "$model-tty.txt"; exit 1; }
  grep -q 'smoothing \[' "$model-tty.txt"
  cmp "$model.csv" "$model-tty.csv"
  echo "ThreadSanitizer, batch mode, $model model, 8 threads: no report"
done
