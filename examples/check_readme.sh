#!/usr/bin/env bash
# Every code snippet of the README and of docs/ is a file that CI compiles or runs: a
# fenced block preceded by the line
#     <!-- example: PATH -->
# must appear in PATH (relative to the repository), line for line, leading
# blanks aside, so that the block may be an excerpt of a complete program.
# Blocks in C, Fortran, R and CMake must carry such a line.
#
#   examples/check_readme.sh [README]
set -euo pipefail
cd "$(dirname "$0")/.."
readme="${1:-README.md}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Splits the README into blocks: scratch/N.path names the file (or is
# empty), scratch/N.lang the block's language, scratch/N.text its lines.
awk -v dir="$scratch" '
    /^<!-- example: .* -->$/ { path = $3; next }
    /^```/ && !inside {
        inside = 1; n++; lang = substr($0, 4)
        printf "%s", path > (dir "/" n ".path"); close(dir "/" n ".path")
        printf "%s", lang > (dir "/" n ".lang"); close(dir "/" n ".lang")
        printf "" > (dir "/" n ".text")
        start = NR; path = ""; next
    }
    /^```/ && inside { inside = 0; close(dir "/" n ".text"); next }
    inside { print > (dir "/" n ".text") }
    !inside && NF { path = "" }
' "$readme"

strip() { sed -e 's/^[[:space:]]*//' "$1"; }

failures=0 checked=0
for text in "$scratch"/*.text; do
    block="${text%.text}"
    path=$(cat "$block.path")
    lang=$(cat "$block.lang")
    first=$(head -n 1 "$text")
    if [ -z "$path" ]; then
        case "$lang" in
        c | fortran | r | cmake)
            echo "$readme: a $lang block has no '<!-- example: PATH -->' line: $first" >&2
            failures=$((failures + 1)) ;;
        esac
        continue
    fi
    if [ ! -f "$path" ]; then
        echo "$readme: example file $path does not exist" >&2
        failures=$((failures + 1))
        continue
    fi
    # The block's lines must be a contiguous run of the file's lines.
    if ! awk 'NR == FNR { want[++n] = $0; next }
              { line[++m] = $0 }
              END {
                  for (s = 0; s + n <= m; s++) {
                      for (i = 1; i <= n && line[s + i] == want[i]; i++) ;
                      if (i > n) exit 0
                  }
                  exit 1
              }' <(strip "$text") <(strip "$path"); then
        echo "$readme: the block starting '$first' is not part of $path" >&2
        failures=$((failures + 1))
        continue
    fi
    checked=$((checked + 1))
done
echo "check_readme: $checked blocks match their example files, $failures problems"
[ "$failures" -eq 0 ]
