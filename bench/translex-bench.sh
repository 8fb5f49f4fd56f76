#!/usr/bin/env bash
# Language editor benchmark (offscreen): a complete translation of the programs' own texts is
# opened in the embedded editor, searched for a text that no string holds (every name, text,
# translation and comment is read) and saved (bench/translex-driver, best of a few rounds). The
# peer, Python, reads the same language file, searches the same texts of the master list and the
# translation, and writes the file as the editor does (a temporary file, flushed, renamed).
# Prints the times, the ratio of ours to the peer's, and whether each meets its goal.
#
# Environment (defaults in brackets):
#   ZT_BENCH_REPEAT [5]                    best of this many rounds
#   ZT_BENCH_DIR    work folder [${TMPDIR:-/tmp}/zt-translex-bench]
#   ZT_BENCH_BUILD_DIR  Release build of the driver [build-bench]
# Goals: open 0.100 s, find 0.020 s, save 0.050 s or less.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
repeat=${ZT_BENCH_REPEAT:-5}
work=${ZT_BENCH_DIR:-${TMPDIR:-/tmp}/zt-translex-bench}
build=${ZT_BENCH_BUILD_DIR:-$top/build-bench}

. "$top/bench/release-build.sh"
release_build translex-driver
driver=$build/bin/translex-driver
mkdir -p "$work"
file=$work/ZentavoDEU.lang
"$driver" gen "$file"
read -r open find save strings < <("$driver" run "$file" "$repeat")

read -r peer_open peer_find peer_save < <(python3 - "$file" "$top/resources/texts.txt" \
  "$repeat" <<'PY'
import os, re, struct, sys, tempfile, time
path, master, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3])
texts = [m.group(1) for m in re.finditer(r'"((?:[^"\\]|\\.)*)"', open(master, encoding="utf-8").read())]
def load():
    data = open(path, "rb").read()
    count = struct.unpack_from("<i", data, 88)[0]
    pos, entries = 92, []
    for _ in range(count):
        ident, length = struct.unpack_from("<Ii", data, pos)
        pos += 8
        entries.append((ident, data[pos:pos + 2 * length].decode("utf-16-le")))
        pos += 2 * length
    return data, entries
def best(work):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)
data, entries = load()
token = "no string holds this".casefold()
fields = texts + [text for _, text in entries]
def find():
    return any(token in field.casefold() for field in fields)
def save():
    folder = os.path.dirname(path)
    fd, temp = tempfile.mkstemp(dir=folder)
    with os.fdopen(fd, "wb") as out:
        out.write(data)
        out.flush()
        os.fsync(out.fileno())
    os.rename(temp, path)
    dirfd = os.open(folder, os.O_RDONLY)
    os.fsync(dirfd)
    os.close(dirfd)
print("%.4f %.4f %.4f" % (best(load), best(find), best(save)))
PY
)

printf "%d strings, best of %d rounds\n" "$strings" "$repeat"
printf "%-6s %10s %10s %8s %10s\n" step "ours (s)" "peer (s)" ratio goal
row() {
  awk -v n="$1" -v a="$2" -v b="$3" -v g="$4" 'BEGIN {
    printf "%-6s %10.4f %10.4f %8.2f %6.3f %s\n", n, a, b, (b > 0 ? a / b : 0), g,
      (a <= g ? "met" : "MISSED") }'
}
row open "$open" "$peer_open" 0.100
row find "$find" "$peer_find" 0.020
row save "$save" "$peer_save" 0.050
