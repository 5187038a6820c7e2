# Sourced by the batch benchmarks: the K = 4 weights file of $sequences
# sequences of n = $length and its model, generated once under $work (fixed
# seed) and reused. Sets data and model.
mkdir -p "$work"
data="$work/weights-${sequences}x${length}.csv"
model="$work/model.json"
if [ ! -s "$data" ] || [ ! -s "$model" ]; then
  echo "generating $data" >&2
  /usr/bin/python3 "$root/bench/cli_batch/make_weights.py" --sequences "$sequences" \
    --length "$length" --model "$model" --data "$data.partial"
  mv "$data.partial" "$data"
fi
