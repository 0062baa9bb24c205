# Helpers shared by bench/run.sh and bench/run-gorvpak.sh: the interleaved
# timing rounds, the statistics over them, and the preparation of a timed
# run. Sourced by the scripts; they set before use:
#   runs     counted rounds (one warm-up round comes first)
#   results  directory of the .times files and hyperfine's output
#   warm     the bench/warm_memory binary

# The commands of one comparison are run in rounds, each command once per
# round and in turn (hyperfine --runs 1 with the command's --prepare), the
# first round a warm-up that is not counted. A change of load on the machine
# (this one is shared) then falls on all of them alike, instead of on the
# whole series of one of them.
#   interleave NAME LABEL PREPARE COMMAND [LABEL PREPARE COMMAND ...]
# writes "LABEL elapsed user system" per counted run to $results/NAME.times.
interleave() {
    local name=$1 r k i n
    shift
    local -a labels=() prepares=() commands=()
    while [ $# -gt 0 ]; do
        labels+=("$1"); prepares+=("$2"); commands+=("$3")
        shift 3
    done
    n=${#labels[@]}
    : >"$results/$name.times"
    for ((r = 0; r <= runs; r++)); do
        for ((k = 0; k < n; k++)); do
            i=$(((k + r) % n))
            hyperfine --runs 1 --style basic --export-json "$results/last.json" \
                --prepare "${prepares[$i]}" -n "${labels[$i]}" "${commands[$i]}" \
                >>"$results/hyperfine.log" 2>&1
            [ "$r" -eq 0 ] && continue
            jq -r --arg l "${labels[$i]}" '.results[0] | "\($l) \(.times[0]) \(.user) \(.system)"' \
                "$results/last.json" >>"$results/$name.times"
        done
        echo "  $name: round $r of $runs done"
    done
}
# median, min and max elapsed seconds of LABEL in a .times file
stats() {
    awk -v l="$2" '$1 == l { print $2 }' "$1" | sort -g |
        awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'
}
# mean processor time (user + system) in seconds of LABEL in a .times file
cpu() { awk -v l="$2" '$1 == l { s += $3 + $4; n++ } END { printf "%.3f", s / n }' "$1"; }
# median over the rounds of A's time over B's in the same round (FIELD e:
# elapsed, c: processor), with DIGITS decimals (default 2); a round's load
# falls on both
#   paired FILE A B FIELD [DIGITS]
paired() {
    awk -v a="$2" -v b="$3" -v f="$4" '
        { v = f == "e" ? $2 : $3 + $4; if ($1 == a) x[++na] = v; if ($1 == b) y[++nb] = v }
        END { n = na < nb ? na : nb; for (i = 1; i <= n; i++) print x[i] / y[i] }' "$1" | sort -g |
        awk -v d="${5:-2}" '{ v[NR] = $1 } END { printf "%." d "f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# MiB of memory to warm before a run on archive A: what its output will
# fill in the page cache (the archive's size) and a margin, but at most half
# of the memory the system has available, so that warming never pushes the
# benchmark's own data out of the page cache.
warm_mib() {
    local need avail
    need=$(($(stat -c %s "$1") / 1048576 + 256))
    avail=$(awk '/^MemAvailable:/ { print int($2 / 1024 / 2) }' /proc/meminfo)
    echo $((need < avail ? need : avail))
}
# The preparation of a timed run that writes OUTPUT from INPUT (A.pak or
# A.tar): the output removed and synced away, free memory warmed for it (the
# same amount, from A.pak or the file given third, for every command on A),
# and the input read into the page cache, so that no command pays for
# reading the disk.
#   prepare OUTPUT INPUT [ARCHIVE]
prepare() { echo "rm -rf $1; sync; $warm $(warm_mib "${3:-${2%.*}.pak}"); cat $2 >/dev/null"; }
fmt() { awk -v m="$1" -v lo="$2" -v hi="$3" 'BEGIN { printf "%.3f (%.3f .. %.3f)", m, lo, hi }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# Peak resident memory (KiB, GNU time's %M) of a command, the highest of
# five runs; before each run OUTPUT is removed. Standard input and output
# are /dev/null.
#   peak_kib OUTPUT COMMAND [ARG...]
peak_kib() {
    local out=$1 best=0 kb
    shift
    for _ in 1 2 3 4 5; do
        rm -rf "$out"
        /usr/bin/time -f %M -o "$results/peak.time" "$@" </dev/null >/dev/null
        kb=$(tail -1 "$results/peak.time")
        [ "$kb" -gt "$best" ] && best=$kb
    done
    rm -rf "$out"
    echo "$best"
}
