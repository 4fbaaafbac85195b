#!/usr/bin/env bash
# Builds the fuzz preset and runs fuzz targets for a given time on N cores.
#
#   fuzz/run.sh [-t SECONDS] [-j JOBS] [TARGET...]     TARGET: expand, reply (default: both)
#
# Each target starts from the seed corpus (fuzz/make-corpus.py) plus the
# regression inputs and keeps what it finds in out/fuzz/corpus/TARGET;
# crashing inputs land in out/fuzz/artifacts/TARGET/. The targets run one
# after the other, each with JOBS processes (libFuzzer's fork mode) for
# SECONDS. The last lines of each log give the executions and the time.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=60
jobs=1
while getopts "t:j:" opt; do
    case $opt in
        t) seconds=$OPTARG ;;
        j) jobs=$OPTARG ;;
        *) sed -n '2,10p' "$0"; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
targets=("$@")
((${#targets[@]})) || targets=(expand reply)

cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel "$(nproc 2>/dev/null || echo 2)" --target $(printf 'fuzz_%s ' "${targets[@]}")

out=$root/out/fuzz
seeds=$out/seeds
rm -rf "$seeds"
python3 fuzz/make-corpus.py "$seeds" >/dev/null

# Fake stacks for use-after-return make deep recursion slow beyond use, and
# short allocation traces keep the allocator fast.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}:detect_stack_use_after_return=0:malloc_context_size=4"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

status=0
for t in "${targets[@]}"; do
    corpus=$out/corpus/$t
    artifacts=$out/artifacts/$t
    mkdir -p "$corpus" "$artifacts"
    log=$out/$t.log
    args=(-max_total_time="$seconds" -dict="$root/fuzz/rust.dict" -max_len=4096 -timeout=20 -rss_limit_mb=4096
          -artifact_prefix="$artifacts/" -print_final_stats=1)
    ((jobs > 1)) && args+=(-fork="$jobs" -ignore_crashes=0)
    echo "== fuzz_$t: ${seconds}s on $jobs core(s), log $log"
    start=$(date +%s)
    if ! "$out/fuzz/fuzz_$t" "${args[@]}" "$corpus" "$seeds/$t" "$root/fuzz/regressions/$t" >"$log" 2>&1; then
        status=1
        echo "fuzz_$t found a failure: see $log and $artifacts/" >&2
    fi
    end=$(date +%s)
    # Executions: libFuzzer's final count (fork mode: the last status line).
    # A grep that finds nothing must not end the script under pipefail: fork
    # mode prints no final stats.
    execs=$({ grep -Eo 'stat::number_of_executed_units: [0-9]+' "$log" || true; } | awk '{s += $2} END {print s + 0}')
    if [[ $execs == 0 ]]; then
        execs=$({ grep -Eo '^#[0-9]+' "$log" || true; } | tail -1 | tr -d '#')
    fi
    echo "   $t: ${execs:-0} executions in $((end - start)) s, corpus $(ls "$corpus" | wc -l) inputs, artifacts $(ls "$artifacts" | wc -l)"
done
exit $status
