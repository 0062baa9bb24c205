#!/bin/bash
# Runs two builds of gorvdump and gorvpak over the same archives, in every
# command and mode, and compares what they do: standard output, standard
# error, exit status, and the files and archives they write (tree, modes and
# bytes). Not part of CI (it needs two builds); a few minutes on two cores.
#
#   bench/compare-builds.sh [--keep] OLD_DIR NEW_DIR
#
# OLD_DIR and NEW_DIR each hold gorvpak and gorvdump (a build directory).
# The archives are made with the generators of OLD_DIR (make_sample_pak,
# fuzz/make_fuzz_seeds, bench/make_bench_pak), or of NEW_DIR where OLD_DIR
# has none, so that both builds see the very same bytes:
#   - the two sample archives;
#   - the fuzz seeds that are whole archives (every layout, and archives cut,
#     overlapping, past the end, with huge counts ...);
#   - the benchmark archive of the tiny shape (4 entries of 256 KiB) in both
#     layouts (the shapes of many entries take minutes per build here);
#   - hostile ones made here from the samples: cut at a handful of lengths,
#     and with a count, a length or an offset overwritten;
#   - the fuzz seeds' manifests, packed from a directory that holds only them.
# The end-to-end tests write their archives in temporary directories that
# they remove, so they are not gathered; the seeds hold the same kinds.
#
# Both builds run in the same directory under the same program paths (links
# in WORK/bin), one after the other, so nothing but the random part of a new
# archive's temporary name (.NAME.gorvpak-XXXXXX, normalised) can differ
# between them. Prints the counts (archives, command runs, differences) and
# every difference; exits 0 when there is none, 1 otherwise.
#
# Work directory: $GORVCOMPARE_DIR (default /tmp/gorvcompare), removed at the
# end unless --keep. $GORVCOMPARE_ONLY, an extended regular expression, keeps
# only the archives and manifests whose file names it matches (for a quick
# look; the counts printed say how many were compared).
set -euo pipefail

keep=0
if [ "${1:-}" = --keep ]; then
    keep=1
    shift
fi
if [ $# -ne 2 ]; then
    echo "usage: $0 [--keep] OLD_DIR NEW_DIR" >&2
    exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
for d in "$old" "$new"; do
    for p in gorvpak gorvdump; do
        [ -x "$d/$p" ] || { echo "$0: no $p in $d" >&2; exit 2; }
    done
done
work=${GORVCOMPARE_DIR:-/tmp/gorvcompare}
rm -rf "$work"
mkdir -p "$work/archives" "$work/manifests" "$work/bin" "$work/results"
if [ "$keep" = 0 ]; then
    trap 'rm -rf "$work"' EXIT
fi

tool() {
    for d in "$old" "$new"; do
        for t in "$d/$1" "$d/fuzz/$1" "$d/bench/$1"; do
            [ -x "$t" ] && { echo "$t"; return; }
        done
    done
    echo "$0: no $1 in $old or $new" >&2
    exit 2
}

# --- the archives -----------------------------------------------------------

A=$work/archives
(cd "$work" && "$(tool make_sample_pak)" >/dev/null && mv sample_v1.pak sample_v3.pak "$A/")
seeds=$work/seeds
"$(tool make_fuzz_seeds)" "$seeds/extract" "$seeds/info" "$seeds/index" "$seeds/paths" "$seeds/pack" \
    "$seeds/manifest" >/dev/null
for f in "$seeds/index"/* "$seeds/info"/*; do
    cp -n "$f" "$A/seed-$(basename "$f").pak"
done
cp "$seeds/manifest"/* "$work/manifests/"
for layout in v1 v3; do
    for shape in tiny; do
        "$(tool make_bench_pak)" "$layout" "$shape" "$A/bench-$shape-$layout.pak" /dev/null d >/dev/null
    done
done

# Writes the 32-bit word VALUE (big endian for version 1, little endian for
# version 3, as the layouts store them) at byte AT of FILE.
put32() {
    local file=$1 at=$2 value=$3 big=$4 b
    if [ "$big" = 1 ]; then
        b=$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((value >> 24 & 255)) $((value >> 16 & 255)) \
            $((value >> 8 & 255)) $((value & 255)))
    else
        b=$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((value & 255)) $((value >> 8 & 255)) \
            $((value >> 16 & 255)) $((value >> 24 & 255)))
    fi
    printf "$b" | dd of="$file" bs=1 seek="$at" conv=notrunc status=none
}
for layout in v1 v3; do
    s=$A/sample_$layout.pak
    size=$(stat -c %s "$s")
    big=0
    [ "$layout" = v1 ] && big=1
    for cut in 1 8 12 40 64 100 130 $((size / 2)) $((size - 1)); do
        head -c "$cut" "$s" > "$A/hostile-$layout-cut-$cut.pak"
    done
    # Words through the tables overwritten with values that lie: counts,
    # lengths and offsets huge, zero or just past the end.
    for at in 8 12 20 51 71 132 150 170; do
        for value in $((size)) 4294967295; do
            [ "$at" -lt "$size" ] || continue
            cp "$s" "$A/hostile-$layout-word-$at-$value.pak"
            put32 "$A/hostile-$layout-word-$at-$value.pak" "$at" "$value" "$big"
        done
    done
done
# Not an archive at all, and a directory where an archive is expected.
printf 'not an archive' > "$A/hostile-text.pak"
mkdir "$A/hostile-directory.pak"
if [ -n "${GORVCOMPARE_ONLY:-}" ]; then
    for f in "$A"/* "$work/manifests"/*; do
        basename "$f" | grep -Eq -- "$GORVCOMPARE_ONLY" || rm -rf "$f"
    done
fi

# --- the runs -----------------------------------------------------------------

runs=0
R=$work/run
# run NAME ARGS...: one program run in $R, its output kept under $out/NAME.
run() {
    local name=$1
    shift
    runs=$((runs + 1))
    local status=0
    (cd "$R" && exec "$@" < "$work/enter" > "$out/$name.out" 2> "$out/$name.err") || status=$?
    echo "$status" > "$out/$name.status"
}
# The files in $R: type, mode, size and path, then the bytes' sums.
tree() {
    (cd "$R" && find . -mindepth 1 -printf '%y %m %s %p\n' | LC_ALL=C sort &&
        find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum) > "$out/$1.tree"
}
fresh() {
    rm -rf "$R"
    mkdir -p "$R"
    cp -r "$1" "$R/a.pak"
}
printf '\n' > "$work/enter"

# suite BUILD_DIR RESULTS: every command over every archive.
suite() {
    ln -sf "$1/gorvpak" "$work/bin/gorvpak"
    ln -sf "$1/gorvdump" "$work/bin/gorvdump"
    local P=$work/bin/gorvpak D=$work/bin/gorvdump
    local archives=("$A"/*)
    local i
    for ((i = 0; i < ${#archives[@]}; ++i)); do
        local a=${archives[$i]}
        local other=${archives[$(((i + 1) % ${#archives[@]}))]}
        out=$2/$(basename "$a")
        mkdir -p "$out"
        # The entry the selections take: the first that old's list names.
        local sel
        sel=$(cd "$A" && "$old/gorvpak" list "$(basename "$a")" 2>/dev/null | head -1 | cut -f6) || true
        [ -n "$sel" ] || sel=0_0.TEXT

        fresh "$a"
        cp -r "$other" "$R/b.pak"
        printf 'new bytes of an entry\n' > "$R/new"
        run list "$P" list a.pak
        run list-ids "$P" list --ids a.pak
        run list-json "$P" list --json a.pak
        run list-tag "$P" list --tag TEXT --tag WAVE a.pak
        run info "$P" info a.pak
        run info-json "$P" info --json a.pak
        run verify "$P" verify a.pak
        run verify-json "$P" verify --json a.pak
        run verify-q "$P" verify -q a.pak
        run get "$P" get a.pak "$sel"
        run get-o "$P" get a.pak "$sel" -o got.bin
        run get-none "$P" get a.pak no-such-entry
        run diff-ab "$P" diff a.pak b.pak
        run diff-q "$P" diff -q b.pak a.pak
        run replace-o "$P" replace a.pak "$sel" new -o replaced.pak
        run diff-replaced "$P" diff a.pak replaced.pak
        run replace "$P" replace a.pak "$sel" new
        tree read

        fresh "$a"
        run unpack "$P" unpack -q a.pak -C out
        run unpack-tag "$P" unpack -q --tag TEXT a.pak -C tagged
        run unpack-ids "$P" unpack --ids a.pak -C ids
        run pack "$P" pack -q out -o packed.pak
        run pack-compact "$P" pack -q --compact out -o compact.pak
        run pack-ids "$P" pack -q ids -o packed-ids.pak
        run bare "$P" a.pak
        tree unpack

        local mode
        for mode in plain -i -q -v; do
            fresh "$a"
            if [ "$mode" = plain ]; then
                run "gorvdump-$mode" "$D" -f a.pak
            else
                run "gorvdump$mode" "$D" -f a.pak "$mode"
            fi
            tree "gorvdump$mode"
        done
    done

    local m
    for m in "$work/manifests"/*; do
        [ -e "$m" ] || continue
        out=$2/manifest-$(basename "$m")
        mkdir -p "$out"
        rm -rf "$R"
        mkdir -p "$R/d"
        cp "$m" "$R/d/gorvpak.json"
        run pack "$P" pack -q d -o m.pak
        tree pack
    done
}

start=$SECONDS
suite "$old" "$work/results/old"
oldRuns=$runs
runs=0
suite "$new" "$work/results/new"
# The random part of a new archive's temporary name, wherever it shows.
find "$work/results" -type f -print0 |
    xargs -0 -r sed -i -E 's/\.gorvpak-[A-Za-z0-9]{6}/.gorvpak-XXXXXX/g'
archives=$(find "$A" -mindepth 1 -maxdepth 1 | wc -l)
manifests=$(find "$work/manifests" -mindepth 1 -maxdepth 1 | wc -l)

differences=0
while IFS= read -r line; do
    differences=$((differences + 1))
    echo "DIFFERENT: $line"
done < <(cd "$work/results" && diff -rq old new 2>&1 | sed -E 's|^Files old/([^ ]*) and new/.* differ$|\1|' || true)
if [ "$differences" -gt 0 ]; then
    echo
    (cd "$work/results" && diff -r old new | head -400) || true
fi
echo "compared $archives archives x $(((oldRuns - manifests) / archives)) command runs and $manifests manifests" \
    "x 1 pack: $oldRuns runs of OLD, $runs of NEW; $differences differences; $((SECONDS - start)) s"
[ "$differences" -eq 0 ] && [ "$runs" -eq "$oldRuns" ]
