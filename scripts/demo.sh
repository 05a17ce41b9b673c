#!/usr/bin/env bash
# Starts reader-sim on a free local port and the program with a throw-away
# HOME whose settings point at it, so pressing Connect is all it takes.
# Stops the simulator when the program exits.
#   demo.sh <build dir>
set -euo pipefail
build=${1:-build}
sim="$build/tools/reader-sim"
program="$build/ostrilo2"

home=$(mktemp -d)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT INT TERM

"$sim" --port 0 >"$home/sim.out" &
sim_pid=$!
for _ in $(seq 100); do grep -q 'TCP port:' "$home/sim.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -nE 's/^TCP port: ([0-9]+)$/\1/p' "$home/sim.out")
[ -n "$port" ] || { echo "reader-sim did not start"; exit 1; }

app="$home/Documents/ostrilo2"
mkdir -p "$app/commands"
printf '{"connType":0,"ipAddr":"127.0.0.1","ipPort":%s,"serialPort":null,"baudrate":115200}' \
    "$port" >"$app/connection_settings.json"
# A command file to start from: put the caret on a line and press Enter.
lines=("ver" "inv" "echo Hello, reader" "ansi  // try with terminal emulation on"
    "stream 100000" "drop  // the reader closes the connection" "help  // unknown: ERR")
json='{"cmdLines":['
for i in "${!lines[@]}"; do
    [ "$i" -gt 0 ] && json+=','
    json+="{\"lineNo\":$((i + 1)),\"payload\":\"${lines[$i]}\"}"
done
json+='],"scrollPosition":0.0}'
printf '%s' "$json" >"$app/commands/Demo.json"
printf '{"openedFiles":["%s"],"selectedFile":"%s"}' "$app/commands/Demo.json" \
    "$app/commands/Demo.json" >"$app/program_settings.json"

echo "reader-sim listens on 127.0.0.1:$port; settings in $app"
HOME="$home" "$program" || true
