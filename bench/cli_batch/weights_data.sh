# Sourced by the batch benchmarks: the weights file of $sequences sequences
# of n = $length and its model, K = ${states:-4}, generated once under $work
# (fixed seed) and reused. Sets data and model.
mkdir -p "$work"
states=${states:-4}
if [ "$states" = 4 ]; then
  data="$work/weights-${sequences}x${length}.csv"
  model="$work/model.json"
else
  data="$work/weights-k${states}-${sequences}x${length}.csv"
  model="$work/model-k${states}.json"
fi
if [ ! -s "$data" ] || [ ! -s "$model" ]; then
  echo "generating $data" >&2
  /usr/bin/python3 "$root/bench/cli_batch/make_weights.py" --sequences "$sequences" \
    --length "$length" --states "$states" --model "$model" --data "$data.partial"
  mv "$data.partial" "$data"
fi
