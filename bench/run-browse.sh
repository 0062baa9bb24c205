#!/bin/bash
# Measures gorvpak browse on an archive of 1,000,000 entries (the `names`
# shape of make_bench_pak, version 3: 1,000 directories of 1,000 named
# entries), against the targets: the first screen of the list within 1 s
# of opening the page in headless chromium, filtering to one entry within
# 0.5 s, and the server's memory at most that of `gorvpak list`. Not part
# of CI (it writes 580 MB and runs chromium).
#
#   bench/run-browse.sh [--runs N]
#
# Work directory: $GORVBENCH_DIR (default /tmp/gorvbench). Prints, as the
# median of N runs (default 5) each:
#   - the server's start: from its launch to the URL on its standard output
#     (the archive loaded, checked and its map drawn);
#   - the answers the page asks for first (/api/archive, /api/map, the first
#     200 rows), and the answer for a filter that picks one entry, timed by
#     curl;
#   - headless chromium's whole run on the page until its work is done
#     (--dump-dom with a virtual time budget, so that it waits for the
#     page's requests), less its run on an empty page: the page's own time
#     to its first screen of rows (checked to be there), and the same with
#     the filter to one entry given in the URL;
#   - the server's peak resident memory (VmHWM) after all of that, and that
#     of `gorvpak list` of the archive (GNU time %M).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=${GORVBENCH_DIR:-/tmp/gorvbench}
runs=5
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N]" >&2; exit 64 ;;
    esac
done
for tool in chromium curl bc; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is needed" >&2; exit 1; }
done
mkdir -p "$work/data"
cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DGORVDUMP_TESTS=OFF >/dev/null
cmake --build "$work/build" -j2 --target gorvpak make_bench_pak >/dev/null
gorvpak="$work/build/gorvpak"
archive="$work/data/names_v3.pak"
[ -s "$archive" ] || "$work/build/bench/make_bench_pak" v3 names "$archive" /dev/null names_v3 paths
one='**/asset_123456.DATA'

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }
chromiumRun() {  # URL: seconds, and the DOM in $work/dom.html
    local start
    start=$(now)
    chromium --headless=new --no-sandbox --disable-gpu --virtual-time-budget=30000 --dump-dom "$1" \
        >"$work/dom.html" 2>/dev/null
    echo "$(now) - $start" | bc
}

declare -a started archiveT mapT rowsT filterT pageT filteredT memory
for ((r = 0; r < runs; r++)); do
    rm -f "$work/url"
    start=$(now)
    "$gorvpak" browse "$archive" --no-open >"$work/url" 2>/dev/null &
    server=$!
    while [ ! -s "$work/url" ]; do sleep 0.01; done
    started+=("$(echo "$(now) - $start" | bc)")
    url=$(head -1 "$work/url")
    base=${url%%/\?*}
    token=${url##*token=}
    get() { curl -s -o /dev/null -w '%{time_total}' -H "X-Gorvpak-Token: $token" "$base$1"; }
    # A page of the script's own stays open, so that the server outlives
    # each of chromium's (the server stops once its last page is gone).
    curl -s -X POST -H "X-Gorvpak-Token: $token" "$base/api/alive?page=bench"
    archiveT+=("$(get /api/archive)")
    mapT+=("$(get /api/map)")
    rowsT+=("$(get '/api/entries?from=0&count=200')")
    filterT+=("$(get "/api/entries?from=0&count=200&filter=$(printf '%s' "$one" | sed 's|\*|%2A|g; s|/|%2F|g')")")
    blank=$(chromiumRun "about:blank")
    page=$(chromiumRun "$url")
    grep -q '<span role="gridcell">group_0/' "$work/dom.html" || { echo "$0: no rows on the page" >&2; exit 1; }
    pageT+=("$(echo "$page - $blank" | bc)")
    filtered=$(chromiumRun "$url&filter=$(printf '%s' "$one" | sed 's|\*|%2A|g; s|/|%2F|g')")
    grep -q 'asset_123456.DATA</span>' "$work/dom.html" || { echo "$0: the filter shows no row" >&2; exit 1; }
    filteredT+=("$(echo "$filtered - $blank" | bc)")
    memory+=("$(awk '/VmHWM/ { print $2 }' "/proc/$server/status")")
    kill "$server"
    wait "$server" 2>/dev/null || true
done
listMemory=$( { /usr/bin/time -f '%M' "$gorvpak" list "$archive" >/dev/null; } 2>&1 | tail -1)

show() { printf '%-58s %s\n' "$1" "$(printf '%s\n' "${@:2}" | median)"; }
echo "gorvpak browse, $(basename "$archive"): 1,000,000 entries; median of $runs runs"
show "server start to URL (load, verify, map), s" "${started[@]}"
show "GET /api/archive, s" "${archiveT[@]}"
show "GET /api/map, s" "${mapT[@]}"
show "GET first 200 rows, s" "${rowsT[@]}"
show "GET rows filtered to one entry, s" "${filterT[@]}"
show "chromium: page to its first rows, less an empty page, s" "${pageT[@]}"
show "chromium: page filtered to one entry, less an empty page, s" "${filteredT[@]}"
show "server peak memory, KiB" "${memory[@]}"
echo "gorvpak list peak memory, KiB                              $listMemory"
