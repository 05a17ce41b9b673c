#!/usr/bin/env bash
# Builds the Debian package, checks its control data and contents, then
# starts the program from the extracted package under Xvfb (the smoke test).
#   check_package.sh <build dir> <app id> <smoke_binary.sh> <wm_close>
set -euo pipefail
build=$(cd "$1" && pwd)
id=$2
smoke=$3
wm_close=$4
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$out" > "$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; fail "cpack"; }
deb=$(ls "$out"/ostrilo2_*.deb)
info=$(dpkg-deb -I "$deb")
echo "$info" | grep -q "^ Package: ostrilo2$" || fail "package name: $info"
depends=$(echo "$info" | sed -n 's/^ Depends: //p')
# The libraries the binary links, found by dpkg-shlibdeps.
for lib in libqt6widgets6 libqt6svg6 libqt6network6 libserialport0 libvterm0 libpcre2 libc6; do
    [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/ostrilo2 "./usr/share/applications/$id.desktop" \
         "./usr/share/metainfo/$id.metainfo.xml" "./usr/share/icons/hicolor/scalable/apps/$id.svg" \
         "./usr/share/icons/hicolor/48x48/apps/$id.png"; do
    echo "$contents" | grep -qxF "$f" || fail "package lacks $f"
done
if echo "$contents" | grep -E "reader-sim|test_|bench_"; then fail "package carries build tools"; fi

dpkg-deb -x "$deb" "$out/root"
desktop-file-validate "$out/root/usr/share/applications/$id.desktop" || fail "desktop entry invalid"
# The menu entry's command is the packaged binary.
grep -qx "Exec=ostrilo2 %F" "$out/root/usr/share/applications/$id.desktop" || fail "Exec line"
"$smoke" "$out/root/usr/bin/ostrilo2" "$wm_close" || fail "the packaged program did not run"
echo "package check passed"
