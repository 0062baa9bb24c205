#!/bin/bash
# Times gorvdump against tar and cp on the same data, and measures its peak
# memory. Not part of CI (it writes about 16 GiB and runs for a while).
#
#   bench/run.sh [--runs N] [--layouts "v1 v3"] [--shapes "small big mixed"] [--only repeat]
#                [--repeat-synced] [--keep]
#
# Work directory: $GORVBENCH_DIR (default /tmp/gorvbench), outside the
# repository; archives, tar files and all output lie on its file system.
#   build/   release build of the tool and the benchmark programs
#   data/    the archives and tar files (written once, by make_bench_pak)
#   out/     where every timed command writes; archives are hard-linked here
#   results/ hyperfine's JSON and the tables
# Without --keep, data/ and out/ are removed at the end.
#
# The archives (each in both layouts, entry bytes pseudo-random):
#   small  100,000 entries, lengths uniform in 0 .. 4096 bytes
#   big    4 entries of 256 MiB (1 GiB)
#   mixed  3,000 entries, lengths log-uniform in 1 KiB .. 8 MiB (about 2.8 GB)
#   tiny   4 entries of 256 KiB (1 MiB), for the memory comparison only
# For each archive a tar file holds the same entries under the same names
# (the directory the unpacker makes, with its files); the script checks that
# tar and gorvdump produce identical trees before timing.
#
# Timed, side by side and in turn (one run of each per round), every run
# starting without the output (hyperfine --prepare removes it, syncs, warms
# as much free memory as the run will fill, see bench/warm_memory.cpp, and
# reads the command's input into the page cache): `gorvdump -q -f A.pak`,
# `tar -xf A.tar`, `cp A.pak A.copy`, and `dd bs=256K` of the archive (the
# cost of one plain read/write copy of the same bytes, for reference: cp
# copies inside the kernel, which no program that reads the data can); and
# gorvdump's normal mode against -q, both with standard output into a pipe
# and standard input from /dev/null; and unpacking again into a directory
# that holds the previous run's output (what modders do all the time)
# against a first run, and against tar -xf over its own earlier output.
# `--only repeat` runs the last comparison alone. The earlier output is left
# in the page cache, as right after a run; with --repeat-synced it is first
# written out to disk (sync), as after a while. On a file system mounted with
# "discard" (this VM's root) every block freed when a synced file is removed
# is then handed back to the virtual disk, which costs far more than the
# unpacking itself, for tar as for gorvdump.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=${GORVBENCH_DIR:-/tmp/gorvbench}
runs=7
layouts="v1 v3"
shapes="small big mixed"
keep=0
only=""
repeat_sync=""
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs=$2; shift 2 ;;
    --layouts) layouts=$2; shift 2 ;;
    --shapes) shapes=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --only) only=$2; shift 2 ;;
    --repeat-synced) repeat_sync="sync;"; shift ;;
    *) echo "usage: $0 [--runs N] [--layouts \"v1 v3\"] [--shapes \"small big mixed\"] [--only repeat] [--keep]" >&2; exit 2 ;;
    esac
done
[ "$runs" -ge 5 ] || { echo "at least 5 runs" >&2; exit 2; }

"$repo/scripts/install-deps" hyperfine time libbenchmark-dev jq

mkdir -p "$work/data" "$work/out" "$work/results"
cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DGORVDUMP_TESTS=OFF >/dev/null
cmake --build "$work/build" -j2 --target gorvdump make_bench_pak micro_bench warm_memory >/dev/null
gorvdump="$work/build/gorvdump"
warm="$work/build/bench/warm_memory"
gen="$work/build/bench/make_bench_pak"
results="$work/results"
table="$results/table.md"

# --- data ------------------------------------------------------------------
for layout in $layouts; do
    for shape in $shapes tiny; do
        name=${shape}_$layout
        if [ ! -s "$work/data/$name.pak" ] || [ ! -s "$work/data/$name.tar" ] ||
           [ "$gen" -nt "$work/data/$name.pak" ]; then
            "$gen" "$layout" "$shape" "$work/data/$name.pak" "$work/data/$name.tar" "$name"
        fi
        ln -f "$work/data/$name.pak" "$work/data/$name.tar" "$work/out/"
    done
done

cd "$work/out"

# The tar file must hold exactly the files gorvdump writes.
for layout in $layouts; do
    for shape in $shapes tiny; do
        name=${shape}_$layout
        rm -rf "$name" "$work/check"
        "$gorvdump" -q -f "$name.pak" </dev/null >/dev/null
        mkdir -p "$work/check"
        (cd "$work/check" && tar -xf "$work/out/$name.tar")
        diff -r "$name" "$work/check/$name" >/dev/null ||
            { echo "$name: tar and gorvdump disagree" >&2; exit 1; }
        echo "$name: $(ls "$name" | wc -l) files, the same from tar and gorvdump"
        rm -rf "$name" "$work/check"
    done
done

# --- timing ----------------------------------------------------------------
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

. "$repo/bench/lib.sh"

: >"$results/hyperfine.log"
rows=""
crows=""
prrows=""
for layout in $layouts; do
    for shape in $shapes; do
        [ -z "$only" ] || continue
        name=${shape}_$layout
        t="$results/$name.times"
        interleave "$name" \
            gorvdump "$(prepare "$name" "$name.pak")" "$gorvdump -q -f $name.pak" \
            tar "$(prepare "$name" "$name.tar")" "tar -xf $name.tar" \
            cp "$(prepare "$name.copy" "$name.pak")" "cp $name.pak $name.copy" \
            dd "$(prepare "$name.dd" "$name.pak")" "dd if=$name.pak of=$name.dd bs=256K status=none"
        rm -rf "$name" "$name.copy" "$name.dd"
        read -r gm glo ghi < <(stats "$t" gorvdump)
        read -r tm tlo thi < <(stats "$t" tar)
        read -r cm clo chi < <(stats "$t" cp)
        read -r dm dlo dhi < <(stats "$t" dd)
        rows+="| $name | $(fmt "$gm" "$glo" "$ghi") | $(fmt "$tm" "$tlo" "$thi") | $(fmt "$cm" "$clo" "$chi") | $(fmt "$dm" "$dlo" "$dhi") | $(ratio "$gm" "$tm") | $(ratio "$gm" "$cm") | $(ratio "$gm" "$dm") |"$'\n'
        prrows+="| $name | $(paired "$t" gorvdump tar e) | $(paired "$t" gorvdump tar c) | $(paired "$t" gorvdump cp e) | $(paired "$t" gorvdump cp c) | $(paired "$t" gorvdump dd e) | $(paired "$t" dd cp e) |"$'\n'
        crows+="| $name | $(cpu "$t" gorvdump) | $(cpu "$t" tar) | $(cpu "$t" cp) | $(cpu "$t" dd) | $(ratio "$(cpu "$t" gorvdump)" "$(cpu "$t" tar)") | $(ratio "$(cpu "$t" gorvdump)" "$(cpu "$t" cp)") | $(ratio "$(cpu "$t" gorvdump)" "$(cpu "$t" dd)") |"$'\n'
    done
done

# Progress output into a pipe against -q, on the archives with most entries.
prows=""
for layout in $layouts; do
    for shape in $shapes; do
        [ "$shape" = small ] || [ "$shape" = mixed ] || continue
        [ -z "$only" ] || continue
        name=${shape}_$layout
        t="$results/${name}_progress.times"
        p=$(prepare "$name" "$name.pak")
        interleave "${name}_progress" \
            quiet "$p" "$gorvdump -q -f $name.pak </dev/null | cat >/dev/null" \
            normal "$p" "$gorvdump -f $name.pak </dev/null | cat >/dev/null"
        rm -rf "$name"
        read -r qm qlo qhi < <(stats "$t" quiet)
        read -r nm nlo nhi < <(stats "$t" normal)
        prows+="| $name | $(fmt "$qm" "$qlo" "$qhi") | $(fmt "$nm" "$nlo" "$nhi") | $(awk -v n="$nm" -v q="$qm" 'BEGIN { printf "%+.1f%%", (n / q - 1) * 100 }') | $(cpu "$t" quiet) | $(cpu "$t" normal) | $(awk -v n="$(cpu "$t" normal)" -v q="$(cpu "$t" quiet)" 'BEGIN { printf "%+.1f%%", (n / q - 1) * 100 }') | $(awk -v r="$(paired "$t" normal quiet e 4)" 'BEGIN { printf "%+.1f%%", (r - 1) * 100 }') |"$'\n'
    done
done

# Unpacking again: the preparation of a repeated run leaves the output of a
# run of the same command before it (synced to disk with --repeat-synced).
again() { echo "rm -rf $1; sync; $2 >/dev/null </dev/null; $repeat_sync $warm $(warm_mib "$1.pak"); cat $1.pak $1.tar >/dev/null"; }
rrows=""
for layout in $layouts; do
    for shape in $shapes; do
        [ -z "$only" ] || [ "$only" = repeat ] || continue
        [ "$shape" = small ] || [ "$shape" = mixed ] || continue
        name=${shape}_$layout
        t="$results/${name}_repeat.times"
        interleave "${name}_repeat" \
            first "$(prepare "$name" "$name.pak")" "$gorvdump -q -f $name.pak" \
            again "$(again "$name" "$gorvdump -q -f $name.pak")" "$gorvdump -q -f $name.pak" \
            tar-first "$(prepare "$name" "$name.tar")" "tar -xf $name.tar" \
            tar-again "$(again "$name" "tar -xf $name.tar")" "tar -xf $name.tar"
        rm -rf "$name"
        read -r fm flo fhi < <(stats "$t" first)
        read -r am alo ahi < <(stats "$t" again)
        read -r tm tlo thi < <(stats "$t" tar-first)
        read -r um ulo uhi < <(stats "$t" tar-again)
        rrows+="| $name | $(fmt "$fm" "$flo" "$fhi") | $(fmt "$am" "$alo" "$ahi") | $(fmt "$tm" "$tlo" "$thi") | $(fmt "$um" "$ulo" "$uhi") | $(ratio "$am" "$fm") | $(paired "$t" again first e) | $(ratio "$am" "$um") |"$'\n'
    done
done

# Peak resident memory (GNU time's %M, KiB), the highest of five runs.
peak() {
    local best=0 kb
    for _ in 1 2 3 4 5; do
        rm -rf "$1"
        kb=$(/usr/bin/time -f %M "$gorvdump" -q -f "$1.pak" </dev/null 2>&1 >/dev/null | tail -1)
        [ "$kb" -gt "$best" ] && best=$kb
    done
    rm -rf "$1"
    echo "$best"
}
mrows=""
for layout in $layouts; do
    [ -z "$only" ] || continue
    if [ ! -f "big_$layout.pak" ]; then
        mrows+="| $layout | - | - | not measured: big is not among --shapes |"$'\n'
        continue
    fi
    big=$(peak "big_$layout")
    tiny=$(peak "tiny_$layout")
    mrows+="| $layout | $tiny | $big | $((big - tiny)) |"$'\n'
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

{
    echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "Machine: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')), $(free -g | awk '/^Mem:/ { print $2 }') GiB RAM, kernel $(uname -r)"
    echo "File system of $work: $(df -T "$work" | awk 'NR == 2 { print $2 " on " $1 }')"
    echo "Tools: $(tar --version | head -1), $(cp --version | head -1), $(hyperfine --version)"
    echo "Load average (1, 5, 15 min): $load_before before timing, $load_after after"
    echo
    echo "Elapsed seconds, median (min .. max) of $runs runs after one warm-up round; the commands run in turn, one run each per round; each run starts with the output removed, a sync, free memory warmed (bench/warm_memory.cpp) and its input read into the page cache."
    echo
    echo "| archive | gorvdump -q | tar -xf | cp | dd | gorvdump/tar | gorvdump/cp | gorvdump/dd |"
    echo "|---|---|---|---|---|---|---|---|"
    printf '%s' "$rows"
    echo
    echo "Processor time (user + system, mean of the runs, seconds); less disturbed by other load than the elapsed time."
    echo
    echo "| archive | gorvdump -q | tar -xf | cp | dd | gorvdump/tar | gorvdump/cp | gorvdump/dd |"
    echo "|---|---|---|---|---|---|---|---|"
    printf '%s' "$crows"
    echo
    echo "Ratios taken within each round (gorvdump's time over the other's in the same round), median over the rounds."
    echo
    echo "| archive | gorvdump/tar elapsed | gorvdump/tar processor | gorvdump/cp elapsed | gorvdump/cp processor | gorvdump/dd elapsed | dd/cp elapsed |"
    echo "|---|---|---|---|---|---|---|"
    printf '%s' "$prrows"
    echo
    echo "Progress output: standard output into a pipe (| cat >/dev/null), standard input /dev/null."
    echo
    echo "| archive | -q | normal | normal over -q | -q processor s | normal processor s | normal over -q (processor) | normal over -q (within rounds) |"
    echo "|---|---|---|---|---|---|---|---|"
    printf '%s' "$prows"
    echo
    echo "Peak resident memory of gorvdump -q (KiB, GNU time %M, highest of 5 runs)."
    echo
    echo "| layout | 1 MiB archive | 1 GiB archive | difference |"
    echo "|---|---|---|---|"
    printf '%s' "$mrows"
    echo
    echo "Unpacking again into the previous run's output (gorvdump -q; tar -xf over its own output; that output ${repeat_sync:+synced to disk}${repeat_sync:-still in the page cache}), elapsed seconds, median (min .. max)."
    echo
    echo "| archive | gorvdump first | gorvdump again | tar first | tar again | again/first | again/first (within rounds) | gorvdump again/tar again |"
    echo "|---|---|---|---|---|---|---|---|"
    printf '%s' "$rrows"
} >"$table"

# --- micro-benchmarks ----------------------------------------------------------
"$work/build/bench/micro_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    >"$results/micro_bench.txt" 2>&1 || true

echo
echo "==================================================================="
cat "$table"
echo
echo "Micro-benchmarks (median of 3 repetitions):"
grep -E "^(Benchmark|BM_.*_median)" "$results/micro_bench.txt" || cat "$results/micro_bench.txt"

cd "$work"
rm -rf "$work/out"
if [ "$keep" -eq 0 ]; then
    rm -rf "$work/data"
fi
