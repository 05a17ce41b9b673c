#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the project's own sources, using
# the compile commands of an existing build.
# Usage: scripts/tidy.sh BUILD_DIR [JOBS] [PATH_REGEX]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build folder}
jobs=${2:-$(nproc)}
# Default: everything of ours; generated moc files and third-party code are left out.
paths=${3:-"$PWD/(src|tests|bench|tools)/"}

db="$build/compile_commands.json"
if [ ! -f "$db" ]; then
  echo "tidy: $db is missing; configure the build first" >&2
  exit 2
fi

# GCC-only flags that clang refuses; the rest of each command is kept as is.
out="$build/tidy"
mkdir -p "$out"
python3 - "$db" "$out/compile_commands.json" <<'EOF'
import json, sys
gcc_only = {"-fcoroutines", "-Wduplicated-cond", "-Wlogical-op"}
entries = json.load(open(sys.argv[1]))
for e in entries:
    e["command"] = " ".join(a for a in e["command"].split(" ") if a not in gcc_only)
json.dump(entries, open(sys.argv[2], "w"), indent=1)
EOF

run-clang-tidy-14 -p "$out" -j "$jobs" -quiet -extra-arg=-Wno-unknown-warning-option "$paths"
