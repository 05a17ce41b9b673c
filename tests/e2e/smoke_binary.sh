#!/usr/bin/env bash
# Starts the real program under Xvfb with a temporary HOME, lets it create its
# application directory and log file, closes it the way a window manager
# does, and checks what it left behind.
#   smoke_binary.sh <ostrilo2> <wm_close>
set -euo pipefail
program=$1
wm_close=$2

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
app="$home/Documents/ostrilo2"
log="$app/logs/$(date +%Y)_$(date +%-m)_$(date +%-d).log"

run() {
    env -i HOME="$home" PATH="$PATH" LANG=C.UTF-8 XDG_RUNTIME_DIR="$home/run" \
        ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
        xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
        "$1" & pid=$!
        for _ in $(seq 200); do [ -f "$2" ] && break; sleep 0.1; done
        [ -f "$2" ] || { echo "no log file $2"; kill $pid; exit 1; }
        sleep 1
        "$3" "Ostrilo 2" 20 || { kill $pid; exit 1; }
        for _ in $(seq 200); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
        if kill -0 $pid 2>/dev/null; then echo "program did not close"; kill -9 $pid; exit 1; fi
        wait $pid' _ "$program" "$log" "$wm_close"
}

mkdir -p "$home/run" && chmod 700 "$home/run"
run
[ -d "$app" ] || { echo "no application directory"; exit 1; }
[ -f "$log" ] || { echo "no log file"; exit 1; }
settings="$app/program_settings.json"
[ -f "$settings" ] || { echo "no program_settings.json"; exit 1; }
grep -q '"openedFiles":\["' "$settings" || { echo "no open file recorded: $(cat "$settings")"; exit 1; }
grep -q '"applicationBounds":\[' "$settings" || { echo "no bounds recorded: $(cat "$settings")"; exit 1; }
first=$(sed -E 's/.*"openedFiles":\["([^"]*)".*/\1/' "$settings")
[ -f "$first" ] || { echo "open file $first was not written"; exit 1; }

# A second start finds the same file open.
run
grep -qF "\"openedFiles\":[\"$first\"" "$settings" || { echo "file not restored: $(cat "$settings")"; exit 1; }
echo "smoke test passed"
