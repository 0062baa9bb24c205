#!/bin/bash
# Times gorvpak against tar and cp on the same data, and measures its peak
# memory. Not part of CI (it writes about 10 GiB and runs for a while).
#
#   bench/run-gorvpak.sh [--runs N] [--layouts "v1 v3"] [--shapes "small big"]
#                        [--only "unpack list pack replace memory"]
#                        [--baseline BIN] [--keep]
#
# Work directory: $GORVBENCH_DIR (default /tmp/gorvbench, shared with
# bench/run.sh), laid out as bench/run.sh describes; results go to
# results/gorvpak.md. Without --keep, data/ and out/ are removed at the end.
#
# The archives (each in both layouts, written by make_bench_pak) and, for
# each, a tar file A.paths.tar that holds the same entries under the paths
# `gorvpak unpack` gives them (the names with '\' as '/', '.' and the tag),
# with a directory member for every directory:
#   small  100,000 entries, lengths uniform in 0 .. 4096 bytes, at the top
#   big    4 entries of 256 MiB (1 GiB)
#   tiny   4 entries of 256 KiB (1 MiB), for the memory comparison only
#   names  1,000,000 entries, lengths uniform in 0 .. 1024 bytes, named
#          group_K\set_J\asset_I (1,000 directories of 1,000 entries)
# Before timing, the script checks that `gorvpak unpack` and `tar -xf` write
# identical trees (gorvpak's manifest gorvpak.json aside, which the tar file
# does not hold) and that `gorvpak list`, `gorvpak list --json` and
# `tar -tf` list the same paths in the same order.
#
# Timed in interleaved rounds (bench/lib.sh: one run of each command per
# round, the first round a warm-up; output removed, sync, free memory warmed,
# input read into the page cache before each run):
#   unpack  `gorvpak unpack -q A.pak`, `tar -xf A.paths.tar`, `cp A.pak A.copy`
#           on the --shapes archives
#   list    `gorvpak list --json`, `gorvpak list` and `tar -tf` of the names
#           archive, standard output /dev/null
#   pack    `gorvpak pack -q A.dir -o A.repack` of the directory that
#           `gorvpak unpack` made, `tar -cf A.retar -C A.dir .` of the same
#           directory, and `cp A.pak A.copy`, on the --shapes archives (the
#           packed archive is checked to be A.pak byte for byte first)
#   replace `gorvpak replace big_L.pak SELECTOR small -o A.replaced` (one
#           entry of the 1 GiB archive given 4 KiB, which fit its place:
#           the whole archive is written anew) against `cp`
# and measured (GNU time %M, highest of five runs):
#   memory  peak resident memory of `gorvpak unpack -q` and `gorvpak pack -q`
#           on the tiny and the big archive, and of `gorvpak list --json` on
#           the names archive against 200 bytes per entry plus the bytes of
#           the names
# --baseline BIN adds another gorvpak binary (an earlier build) to every
# timed comparison and memory row, as "before".
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=${GORVBENCH_DIR:-/tmp/gorvbench}
runs=7
layouts="v1 v3"
shapes="small big"
only="unpack list pack replace memory"
baseline=""
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs=$2; shift 2 ;;
    --layouts) layouts=$2; shift 2 ;;
    --shapes) shapes=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --baseline) baseline=$(realpath "$2"); shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--runs N] [--layouts \"v1 v3\"] [--shapes \"small big\"] [--only \"unpack list pack replace memory\"] [--baseline BIN] [--keep]" >&2; exit 2 ;;
    esac
done
[ "$runs" -ge 5 ] || { echo "at least 5 runs" >&2; exit 2; }
wants() { case " $only " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

"$repo/scripts/install-deps" hyperfine time jq

mkdir -p "$work/data" "$work/out" "$work/results"
cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DGORVDUMP_TESTS=OFF >/dev/null
cmake --build "$work/build" -j2 --target gorvpak make_bench_pak warm_memory >/dev/null
gorvpak="$work/build/gorvpak"
warm="$work/build/bench/warm_memory"
gen="$work/build/bench/make_bench_pak"
results="$work/results"
table="$results/gorvpak.md"
. "$repo/bench/lib.sh"

# --- data ------------------------------------------------------------------
unpack_shapes=""
{ wants unpack || wants pack; } && unpack_shapes=$shapes
wants replace && unpack_shapes="$unpack_shapes big"
wants memory && unpack_shapes="$unpack_shapes big tiny"
unpack_shapes=$(echo "$unpack_shapes" | tr ' ' '\n' | awk 'NF && !seen[$0]++' | tr '\n' ' ')
list_shapes=""
{ wants list || wants memory; } && list_shapes="names tiny"
all_shapes=$(echo "$unpack_shapes $list_shapes" | tr ' ' '\n' | awk 'NF && !seen[$0]++' | tr '\n' ' ')
for layout in $layouts; do
    for shape in $all_shapes; do
        name=${shape}_$layout
        pak="$work/data/$name.pak"
        tar="$work/data/$name.paths.tar"
        if [ ! -s "$pak" ] || [ "$gen" -nt "$pak" ]; then
            "$gen" "$layout" "$shape" "$pak" "$tar" "$name" paths
        elif [ ! -s "$tar" ] || [ "$gen" -nt "$tar" ]; then
            "$gen" "$layout" "$shape" /dev/null "$tar" "$name" paths >/dev/null
        fi
        ln -f "$pak" "$tar" "$work/out/"
    done
done

cd "$work/out"

# gorvpak unpack and tar -xf must write the same tree, and gorvpak list and
# tar -tf list the same paths, in the same order.
for layout in $layouts; do
    for shape in $all_shapes; do
        name=${shape}_$layout
        rm -rf "$name" "$work/check"
        "$gorvpak" unpack -q "$name.pak"
        [ -f "$name/gorvpak.json" ] || { echo "$name: no manifest" >&2; exit 1; }
        mkdir -p "$work/check"
        (cd "$work/check" && tar -xf "$work/out/$name.paths.tar")
        diff -r -x gorvpak.json -x gorvpak.gaps "$name" "$work/check/$name" >/dev/null ||
            { echo "$name: tar and gorvpak unpack disagree" >&2; exit 1; }
        files=$(find "$name" -type f | wc -l)
        rm -rf "$name" "$work/check"
        tar -tf "$name.paths.tar" | grep -v '/$' | sed "s|^$name/||" >"$work/tar.list"
        "$gorvpak" list "$name.pak" | cut -f6 | cmp -s - "$work/tar.list" ||
            { echo "$name: tar -tf and gorvpak list disagree" >&2; exit 1; }
        "$gorvpak" list --json "$name.pak" | jq -r .path | cmp -s - "$work/tar.list" ||
            { echo "$name: tar -tf and gorvpak list --json disagree" >&2; exit 1; }
        rm -f "$work/tar.list"
        echo "$name: $((files - 1)) files and gorvpak.json; the same tree from tar -xf, the same paths from tar -tf"
    done
done

# --- timing ----------------------------------------------------------------
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
: >"$results/hyperfine.log"

urows=""
uprows=""
ucrows=""
if wants unpack; then
    for layout in $layouts; do
        for shape in $shapes; do
            name=${shape}_$layout
            t="$results/gorvpak_unpack_$name.times"
            args=(gorvpak "$(prepare "$name" "$name.pak")" "$gorvpak unpack -q $name.pak"
                  tar "$(prepare "$name" "$name.paths.tar" "$name.pak")" "tar -xf $name.paths.tar"
                  cp "$(prepare "$name.copy" "$name.pak")" "cp $name.pak $name.copy")
            [ -n "$baseline" ] && args+=(before "$(prepare "$name" "$name.pak")" "$baseline unpack -q $name.pak")
            interleave "gorvpak_unpack_$name" "${args[@]}"
            rm -rf "$name" "$name.copy"
            read -r gm glo ghi < <(stats "$t" gorvpak)
            read -r tm tlo thi < <(stats "$t" tar)
            read -r cm clo chi < <(stats "$t" cp)
            b="-"; bp="-"; bc="-"
            if [ -n "$baseline" ]; then
                read -r bm blo bhi < <(stats "$t" before)
                b=$(fmt "$bm" "$blo" "$bhi"); bp=$(paired "$t" before tar e); bc=$(cpu "$t" before)
            fi
            urows+="| $name | $(fmt "$gm" "$glo" "$ghi") | $(fmt "$tm" "$tlo" "$thi") | $(fmt "$cm" "$clo" "$chi") | $b | $(ratio "$gm" "$tm") | $(ratio "$gm" "$cm") |"$'\n'
            uprows+="| $name | $(paired "$t" gorvpak tar e) | $(paired "$t" gorvpak tar c) | $(paired "$t" gorvpak cp e) | $(paired "$t" gorvpak cp c) | $bp |"$'\n'
            ucrows+="| $name | $(cpu "$t" gorvpak) | $(cpu "$t" tar) | $(cpu "$t" cp) | $bc |"$'\n'
        done
    done
fi

# The directory that `gorvpak unpack` makes of A.pak, kept as A.dir for
# packing; the packed archive must be A.pak again.
unpacked() {
    local name=$1
    if [ ! -f "$name.dir/gorvpak.json" ]; then
        rm -rf "$name.dir"
        "$gorvpak" unpack -q -C "$name.dir" "$name.pak"
        "$gorvpak" pack -q "$name.dir" -o "$name.repack"
        cmp "$name.pak" "$name.repack" || { echo "$name: pack does not give the archive back" >&2; exit 1; }
        rm -f "$name.repack"
    fi
}
# Reads every file below a directory into the page cache.
readtree() { echo "find $1 -type f -exec cat {} + >/dev/null"; }

prows=""
pprows=""
pcrows=""
if wants pack; then
    for layout in $layouts; do
        for shape in $shapes; do
            name=${shape}_$layout
            unpacked "$name"
            t="$results/gorvpak_pack_$name.times"
            w="sync; $warm $(warm_mib "$name.pak")"
            args=(gorvpak "rm -f $name.repack; $w; $(readtree "$name.dir")" "$gorvpak pack -q $name.dir -o $name.repack"
                  tar "rm -f $name.retar; $w; $(readtree "$name.dir")" "tar -cf $name.retar -C $name.dir ."
                  cp "$(prepare "$name.copy" "$name.pak")" "cp $name.pak $name.copy")
            interleave "gorvpak_pack_$name" "${args[@]}"
            rm -f "$name.repack" "$name.retar" "$name.copy"
            read -r gm glo ghi < <(stats "$t" gorvpak)
            read -r tm tlo thi < <(stats "$t" tar)
            read -r cm clo chi < <(stats "$t" cp)
            prows+="| $name | $(fmt "$gm" "$glo" "$ghi") | $(fmt "$tm" "$tlo" "$thi") | $(fmt "$cm" "$clo" "$chi") | $(ratio "$gm" "$tm") | $(ratio "$gm" "$cm") |"$'\n'
            pprows+="| $name | $(paired "$t" gorvpak tar e) | $(paired "$t" gorvpak tar c) | $(paired "$t" gorvpak cp e) | $(paired "$t" gorvpak cp c) |"$'\n'
            pcrows+="| $name | $(cpu "$t" gorvpak) | $(cpu "$t" tar) | $(cpu "$t" cp) |"$'\n'
        done
    done
fi

rrows=""
if wants replace; then
    head -c 4096 /dev/urandom >small.bin
    for layout in $layouts; do
        name=big_$layout
        selector=$("$gorvpak" list "$name.pak" | head -1 | cut -f6)
        t="$results/gorvpak_replace_$name.times"
        args=(gorvpak "$(prepare "$name.replaced" "$name.pak")" "$gorvpak replace $name.pak $selector small.bin -o $name.replaced"
              cp "$(prepare "$name.copy" "$name.pak")" "cp $name.pak $name.copy")
        interleave "gorvpak_replace_$name" "${args[@]}"
        "$gorvpak" replace "$name.pak" "$selector" small.bin -o "$name.replaced"
        "$gorvpak" get "$name.replaced" "$selector" | cmp - small.bin || { echo "$name: replace lost the bytes" >&2; exit 1; }
        rm -f "$name.replaced" "$name.copy"
        read -r gm glo ghi < <(stats "$t" gorvpak)
        read -r cm clo chi < <(stats "$t" cp)
        rrows+="| $name | $(fmt "$gm" "$glo" "$ghi") | $(fmt "$cm" "$clo" "$chi") | $(ratio "$gm" "$cm") | $(paired "$t" gorvpak cp e) | $(cpu "$t" gorvpak) | $(cpu "$t" cp) |"$'\n'
    done
    rm -f small.bin
fi

lrows=""
lprows=""
if wants list; then
    for layout in $layouts; do
        name=names_$layout
        t="$results/gorvpak_list_$name.times"
        # Nothing is written to disk; the warming covers the heap.
        p="sync; $warm 1024; cat $name.pak $name.paths.tar >/dev/null"
        args=(json "$p" "$gorvpak list --json $name.pak >/dev/null"
              text "$p" "$gorvpak list $name.pak >/dev/null"
              tar "$p" "tar -tf $name.paths.tar >/dev/null")
        [ -n "$baseline" ] && args+=(before "$p" "$baseline list --json $name.pak >/dev/null")
        interleave "gorvpak_list_$name" "${args[@]}"
        read -r jm jlo jhi < <(stats "$t" json)
        read -r xm xlo xhi < <(stats "$t" text)
        read -r tm tlo thi < <(stats "$t" tar)
        b="-"; bp="-"
        if [ -n "$baseline" ]; then
            read -r bm blo bhi < <(stats "$t" before)
            b=$(fmt "$bm" "$blo" "$bhi"); bp=$(paired "$t" before tar e)
        fi
        lrows+="| $name | $(fmt "$jm" "$jlo" "$jhi") | $(fmt "$xm" "$xlo" "$xhi") | $(fmt "$tm" "$tlo" "$thi") | $b | $(ratio "$jm" "$tm") | $(ratio "$xm" "$tm") |"$'\n'
        lprows+="| $name | $(paired "$t" json tar e) | $(paired "$t" json tar c) | $(paired "$t" text tar e) | $(cpu "$t" json) | $(cpu "$t" text) | $(cpu "$t" tar) | $bp |"$'\n'
    done
fi

mrows=""
pmrows=""
lmrows=""
if wants memory; then
    for layout in $layouts; do
        big=$(peak_kib "big_$layout" "$gorvpak" unpack -q "big_$layout.pak")
        tiny=$(peak_kib "tiny_$layout" "$gorvpak" unpack -q "tiny_$layout.pak")
        b="-"
        if [ -n "$baseline" ]; then
            b="$(peak_kib "tiny_$layout" "$baseline" unpack -q "tiny_$layout.pak") / $(peak_kib "big_$layout" "$baseline" unpack -q "big_$layout.pak")"
        fi
        mrows+="| $layout | $tiny | $big | $((big - tiny)) | $b |"$'\n'
        unpacked "tiny_$layout"
        unpacked "big_$layout"
        ptiny=$(peak_kib "tiny_$layout.repack" "$gorvpak" pack -q "tiny_$layout.dir" -o "tiny_$layout.repack")
        pbig=$(peak_kib "big_$layout.repack" "$gorvpak" pack -q "big_$layout.dir" -o "big_$layout.repack")
        pmrows+="| $layout | $ptiny | $pbig | $((pbig - ptiny)) |"$'\n'

        name=names_$layout
        rss=$(peak_kib none "$gorvpak" list --json "$name.pak")
        base=$(peak_kib none "$gorvpak" list --json "tiny_$layout.pak")
        # The bytes of the names: the name table less its count and the
        # fixed part of each record (version 1: 12 bytes; version 3: the
        # NameEntry and the zero byte, 13).
        read -r count tsize < <("$gorvpak" info --json "$name.pak" | jq -r '"\(.names) \(.nameTable.size)"')
        fixed=$([ "$layout" = v1 ] && echo 12 || echo 13)
        names=$((tsize - 4 - fixed * count))
        budget=$(((200 * count + names) / 1024))
        b="-"
        [ -n "$baseline" ] && b=$(peak_kib none "$baseline" list --json "$name.pak")
        lmrows+="| $name | $count | $((names / 1024)) | $rss | $budget | $(awk -v r="$rss" -v b="$base" -v n="$names" -v c="$count" 'BEGIN { printf "%.0f", ((r - b) * 1024 - n) / c }') | $base | $b |"$'\n'
    done
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

{
    echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "Machine: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')), $(free -g | awk '/^Mem:/ { print $2 }') GiB RAM, kernel $(uname -r)"
    echo "File system of $work: $(df -T "$work" | awk 'NR == 2 { print $2 " on " $1 }') ($(findmnt -no OPTIONS -T "$work" | tr ',' '\n' | grep -x discard || echo "no discard"))"
    echo "Tools: $(tar --version | head -1), $(cp --version | head -1), $(hyperfine --version)"
    echo "Load average (1, 5, 15 min): $load_before before timing, $load_after after"
    [ -n "$baseline" ] && echo "Baseline (\"before\"): $baseline"
    echo
    if wants unpack; then
        echo "gorvpak unpack: elapsed seconds, median (min .. max) of $runs runs after one warm-up round; the commands run in turn, one run each per round; each run starts with the output removed, a sync, free memory warmed and its input read into the page cache. gorvpak also writes its manifest (gorvpak.json), which the tar file does not hold."
        echo
        echo "| archive | gorvpak unpack -q | tar -xf | cp | before | gorvpak/tar | gorvpak/cp |"
        echo "|---|---|---|---|---|---|---|"
        printf '%s' "$urows"
        echo
        echo "Ratios within each round (gorvpak's time over the other's in the same round), median over the rounds."
        echo
        echo "| archive | gorvpak/tar elapsed | gorvpak/tar processor | gorvpak/cp elapsed | gorvpak/cp processor | before/tar elapsed |"
        echo "|---|---|---|---|---|---|"
        printf '%s' "$uprows"
        echo
        echo "Processor time (user + system, mean of the runs, seconds)."
        echo
        echo "| archive | gorvpak unpack -q | tar -xf | cp | before |"
        echo "|---|---|---|---|---|"
        printf '%s' "$ucrows"
        echo
    fi
    if wants pack; then
        echo "gorvpak pack of the directory gorvpak unpack made (the entries' files, gorvpak.json and, for version 3, gorvpak.gaps) against tar -cf of the same directory and cp of the archive: elapsed seconds, median (min .. max) of $runs runs, in turn as above; before each run the output is removed, a sync, free memory warmed and every input file read into the page cache."
        echo
        echo "| archive | gorvpak pack -q | tar -cf | cp | gorvpak/tar | gorvpak/cp |"
        echo "|---|---|---|---|---|---|"
        printf '%s' "$prows"
        echo
        echo "Ratios within each round, median over the rounds."
        echo
        echo "| archive | gorvpak/tar elapsed | gorvpak/tar processor | gorvpak/cp elapsed | gorvpak/cp processor |"
        echo "|---|---|---|---|---|"
        printf '%s' "$pprows"
        echo
        echo "Processor time (user + system, mean of the runs, seconds)."
        echo
        echo "| archive | gorvpak pack -q | tar -cf | cp |"
        echo "|---|---|---|---|"
        printf '%s' "$pcrows"
        echo
    fi
    if wants replace; then
        echo "gorvpak replace of one entry of the 1 GiB archive by 4 KiB (written to a new archive with -o) against cp of the archive: elapsed seconds, median (min .. max) of $runs runs, in turn; ratio of medians, ratio within rounds (median), processor seconds (mean)."
        echo
        echo "| archive | gorvpak replace | cp | gorvpak/cp | gorvpak/cp within rounds | gorvpak processor s | cp processor s |"
        echo "|---|---|---|---|---|---|---|"
        printf '%s' "$rrows"
        echo
    fi
    if wants list; then
        echo "gorvpak list of the 1,000,000-entry archive against tar -tf of its tar file, standard output /dev/null: elapsed seconds, median (min .. max) of $runs runs, in turn as above."
        echo
        echo "| archive | list --json | list | tar -tf | before (list --json) | json/tar | list/tar |"
        echo "|---|---|---|---|---|---|---|"
        printf '%s' "$lrows"
        echo
        echo "Ratios within each round, median over the rounds; processor time (user + system, mean, seconds)."
        echo
        echo "| archive | json/tar elapsed | json/tar processor | list/tar elapsed | json processor s | list processor s | tar processor s | before/tar elapsed |"
        echo "|---|---|---|---|---|---|---|---|"
        printf '%s' "$lprows"
        echo
    fi
    if wants memory; then
        echo "Peak resident memory of gorvpak unpack -q (KiB, GNU time %M, highest of 5 runs)."
        echo
        echo "| layout | 1 MiB archive | 1 GiB archive | difference | before (1 MiB / 1 GiB) |"
        echo "|---|---|---|---|---|"
        printf '%s' "$mrows"
        echo
        echo "Peak resident memory of gorvpak pack -q (KiB, GNU time %M, highest of 5 runs)."
        echo
        echo "| layout | 1 MiB archive | 1 GiB archive | difference |"
        echo "|---|---|---|---|"
        printf '%s' "$pmrows"
        echo
        echo "Peak resident memory of gorvpak list --json (KiB, highest of 5 runs) against the budget of 200 bytes per entry plus the bytes of the names; per entry: (peak - peak on the 1 MiB archive - names) / entries."
        echo
        echo "| archive | entries | names KiB | peak KiB | budget KiB | bytes per entry | peak on 1 MiB archive | before peak KiB |"
        echo "|---|---|---|---|---|---|---|---|"
        printf '%s' "$lmrows"
    fi
} >"$table"

echo
echo "==================================================================="
cat "$table"

cd "$work"
rm -rf "$work/out" "$work/check"
if [ "$keep" -eq 0 ]; then
    rm -rf "$work/data"
fi
