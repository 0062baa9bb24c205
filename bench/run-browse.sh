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
#   - in headless chromium (bench/page-timing.py, the page's own clock
#     from the start of its navigation): the first rows of the list on
#     screen; the map drawn; a filter typed into the page's filter box
#     until its one entry is the only row (the page waits 150 ms after a
#     keystroke before it asks); the page opened with that filter in its
#     URL until that row is there;
#   - the server's peak resident memory (VmHWM) and what it holds once all
#     of that is done (VmRSS), and the peak of `gorvpak list` of the
#     archive (GNU time %M).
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
for tool in chromium curl bc python3; do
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
timing() { python3 "$repo/bench/page-timing.py" "$@"; }

declare -a started archiveT mapT rowsT filterT pageT drawnT typedT filteredT peak held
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
    get() { curl -s -o /dev/null -w '%{time_total}' -H "X-Gorvpak-Token: $token" -H 'Accept-Encoding: gzip, br' "$base$1"; }
    # A page of the script's own stays open, so that the server outlives
    # each of chromium's (the server stops once its last page is gone).
    curl -s -d "" -H "X-Gorvpak-Token: $token" "$base/api/alive?page=bench"
    archiveT+=("$(get /api/archive)")
    mapT+=("$(get /api/map)")
    rowsT+=("$(get '/api/entries?from=0&count=200')")
    encoded=$(printf '%s' "$one" | sed 's|\*|%2A|g; s|/|%2F|g')
    filterT+=("$(get "/api/entries?from=0&count=200&filter=$encoded")")
    read -r first typed < <(timing "$url" '#rows .row' --type '#filter' "$one" '#rows .row' 'asset_123456.DATA')
    pageT+=("$first")
    typedT+=("$typed")
    drawnT+=("$(timing "$url" '#map svg rect')")
    filteredT+=("$(timing "$url&filter=$encoded" '#rows .row' 'asset_123456.DATA')")
    peak+=("$(awk '/VmHWM/ { print $2 }' "/proc/$server/status")")
    held+=("$(awk '/VmRSS/ { print $2 }' "/proc/$server/status")")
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
show "chromium: the first rows on screen, ms" "${pageT[@]}"
show "chromium: the map drawn, ms" "${drawnT[@]}"
show "chromium: filter typed to its one row, ms" "${typedT[@]}"
show "chromium: page with the filter in its URL to its row, ms" "${filteredT[@]}"
show "server peak memory (VmHWM), KiB" "${peak[@]}"
show "server memory while it serves (VmRSS at the end), KiB" "${held[@]}"
echo "gorvpak list peak memory, KiB                              $listMemory"
