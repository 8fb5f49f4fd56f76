#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy at the top of the tree) with the compile database of a configured
# build (ZT_BUILD_DIR, default build-asan; its generated headers must be built).
#   tools/tidy.sh           the files a change touches: the .cpp files (and the .cpp of each header)
#                           that differ from main's merge base, uncommitted or new ones, and those
#                           of the last commit
#   tools/tidy.sh --all     every source file of the tree (about 10 s of CPU per file)
#   tools/tidy.sh FILE...   the files named
# Exits 1 when clang-tidy finds anything. Without clang-tidy (tools/install-deps.sh installs it) it
# exits 0 saying so, and 2 under CI (the variable CI set, as .ci/run sets it), where the checks
# must run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZT_BUILD_DIR:-$top/build-asan}
jobs=${ZT_JOBS:-$(nproc 2>/dev/null || echo 2)}
tidy=${CLANG_TIDY:-clang-tidy}

if ! command -v "$tidy" >/dev/null; then
  if [ -n "${CI:-}" ] && [ "${CI:-}" != false ]; then
    echo "tidy: clang-tidy is not installed, and CI must run the static checks" >&2
    exit 2
  fi
  echo "tidy: clang-tidy is not installed; static checks skipped"
  exit 0
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: no compile database in $build; configure the build first" >&2
  exit 2
fi

# A compile database of the source files themselves: a unity build compiles them in batches
# (Unity/unity_N_cxx.cxx files that include them), and each gets the command of its batch.
database=$(mktemp -d)
trap 'rm -rf "$database"' EXIT
python3 - "$build/compile_commands.json" "$database/compile_commands.json" <<'EOF'
import json, re, sys
entries = []
for entry in json.load(open(sys.argv[1])):
    if "/Unity/unity_" not in entry["file"]:
        entries.append(entry)
        continue
    for line in open(entry["file"]):
        included = re.match(r'#include "(.+)"', line)
        if included:
            source = included.group(1)
            entries.append(dict(entry, file=source,
                                command=entry["command"].replace(entry["file"], source)))
json.dump(entries, open(sys.argv[2], "w"), indent=1)
EOF

# The source files the compile database knows, as paths relative to the top of the tree.
known=$(python3 - "$database/compile_commands.json" "$top" <<'EOF'
import json, os, sys
top = os.path.realpath(sys.argv[2])
for entry in json.load(open(sys.argv[1])):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    relative = os.path.relpath(path, top)
    if not relative.startswith("..") and not relative.startswith("build"):
        print(relative)
EOF
)

touched() {
  cd "$top"
  local main base
  main=$(git rev-parse -q --verify main || git rev-parse -q --verify origin/main || true)
  base=$([ -n "$main" ] && git merge-base HEAD "$main" || git rev-parse HEAD)
  git diff --name-only "$base" --
  git ls-files --others --exclude-standard
  git diff-tree --no-commit-id --name-only -r HEAD
}

if [ "${1:-}" = "--all" ]; then
  candidates=$known
elif [ $# -gt 0 ]; then
  candidates=$(for f in "$@"; do realpath --relative-to="$top" "$f"; done)
else
  candidates=$(touched)
fi

# A header stands for the source file of its unit.
files=()
while IFS= read -r f; do
  [ -n "$f" ] || continue
  case "$f" in *.h) f=${f%.h}.cpp ;; esac
  if grep -qxF "$f" <<<"$known" && [ -f "$top/$f" ]; then
    files+=("$f")
  fi
done < <(sort -u <<<"$candidates")

if [ ${#files[@]} -eq 0 ]; then
  echo "tidy: no source file to check"
  exit 0
fi
echo "tidy: checking ${#files[@]} file(s) with $jobs job(s)"
cd "$top"
out=$database/findings
rc=0
printf '%s\n' "${files[@]}" |
  xargs -P "$jobs" -n 1 "$tidy" -p "$database" --quiet >"$out" 2>&1 || rc=$?
# clang's own counts ("12 warnings generated.") are noise once the findings are shown.
grep -vE '^[0-9]+ (warning|error)s? (and [0-9]+ (warning|error)s? )?generated\.$' "$out" || true
if [ "$rc" -ne 0 ]; then
  echo "tidy: findings above (fix them, or silence one with // NOLINT(check) and a reason)" >&2
  exit 1
fi
echo "tidy: clean"
