#!/usr/bin/env bash
# Checks that tav-write-test measures the medium and nothing else: in one run on the same
# folder it alternates the program's immediate test with fio doing the same job (8 MiB
# direct and synchronous sequential writes of random data, 512 MiB, flushed at the end)
# and prints both medians and their ratio, which should be close to 1.
#
#   compare-with-fio.sh [-n ROUNDS] FOLDER [PATH-TO-tav-write-test]
set -euo pipefail

rounds=5
if [[ ${1:-} == -n ]]; then
  rounds=$2
  shift 2
fi
folder=${1:?usage: compare-with-fio.sh [-n ROUNDS] FOLDER [PATH-TO-tav-write-test]}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
program=${2:-$root/build/default/storage-tools/write_test/tav-write-test}
command -v fio >/dev/null || { echo "fio is not installed" >&2; exit 1; }

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

fio_file="$folder/.fio-compare.bin"
trap 'rm -f "$fio_file"' EXIT
ours=() theirs=() ratios=()
for ((round = 1; round <= rounds; round++)); do
  rate=$("$program" -W -r "$folder" 2>&1 | sed -n 's|.*Commanded storage write test performed .*: \([0-9.]*\) MiB/s$|\1|p')
  [[ -n $rate ]] || { echo "tav-write-test gave no result" >&2; exit 1; }
  ours+=("$rate")

  bw=$(fio --name=compare --filename="$fio_file" --rw=write --bs=8M --size=512M --direct=1 \
         --sync=1 --ioengine=psync --end_fsync=1 --refill_buffers --output-format=terse \
         --terse-version=3 | awk -F';' '{ print $48 }')
  rm -f "$fio_file"
  # Terse output gives the write bandwidth in KiB/s.
  theirs+=("$(awk -v kib="$bw" 'BEGIN { printf "%.3f", kib / 1024 }')")
  ratios+=("$(awk -v a="${ours[-1]}" -v b="${theirs[-1]}" 'BEGIN { printf "%.4f", a / b }')")
  printf 'round %d: tav-write-test %s MiB/s, fio %s MiB/s, ratio %s\n' "$round" "${ours[-1]}" \
    "${theirs[-1]}" "${ratios[-1]}"
done

ours_median=$(printf '%s\n' "${ours[@]}" | median)
theirs_median=$(printf '%s\n' "${theirs[@]}" | median)
printf 'median: tav-write-test %.1f MiB/s, fio %.1f MiB/s, ratio of the medians %.3f\n' \
  "$ours_median" "$theirs_median" "$(awk -v a="$ours_median" -v b="$theirs_median" 'BEGIN { print a / b }')"
# Each round's pair ran back to back, so its ratio holds even when the machine's speed drifts.
printf 'median ratio of the rounds: %.3f\n' "$(printf '%s\n' "${ratios[@]}" | median)"
