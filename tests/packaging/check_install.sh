#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR as `make install` does, checks
# the desktop entry and AppStream data with the desktop's own validators, the
# icons and the command line of the installed binary, then uninstalls and
# checks that nothing is left.
#   check_install.sh <build dir> <app id>
set -euo pipefail
build=$1
id=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR="$dest" cmake --install "$build" --prefix /usr --strip > /dev/null
root="$dest/usr"
expected=(
    "bin/ostrilo2"
    "share/applications/$id.desktop"
    "share/metainfo/$id.metainfo.xml"
    "share/icons/hicolor/scalable/apps/$id.svg"
)
for size in 16 22 24 32 48 64 128 256 512; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for f in "${expected[@]}"; do
    [ -f "$root/$f" ] || fail "not installed: /usr/$f"
done
# Nothing else: no test, benchmark or simulator lands on the user's machine.
count=$(find "$dest" -type f | wc -l)
[ "$count" -eq "${#expected[@]}" ] || fail "unexpected files: $(find "$dest" -type f)"

desktop-file-validate "$root/share/applications/$id.desktop" || fail "desktop entry invalid"
grep -qx "Icon=$id" "$root/share/applications/$id.desktop" || fail "desktop entry names another icon"
appstreamcli validate --no-net --explain "$root/share/metainfo/$id.metainfo.xml" ||
    fail "AppStream data invalid"
for size in 16 48 512; do
    file "$root/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "PNG image data, $size x $size" ||
        fail "icon of size $size is not a $size x $size PNG"
done
file "$root/bin/ostrilo2" | grep -q "stripped" || fail "binary not stripped"
file "$root/bin/ostrilo2" | grep -q "not stripped" && fail "binary not stripped"

# The installed binary answers on a bare console: no display, no toolkit setting.
out=$(env -i PATH=/usr/bin:/bin "$root/bin/ostrilo2" --version) || fail "--version failed"
[[ "$out" == "Ostrilo 2 "* ]] || fail "--version printed: $out"
env -i PATH=/usr/bin:/bin "$root/bin/ostrilo2" --help | grep -q "^Usage: ostrilo2" || fail "--help"
set +e
err=$(env -i PATH=/usr/bin:/bin "$root/bin/ostrilo2" --no-such-option 2>&1 >/dev/null)
code=$?
set -e
[ "$code" -eq 2 ] || fail "a bad option exited with $code"
[[ "$err" == *"unknown option '--no-such-option'"* ]] || fail "a bad option said: $err"

DESTDIR="$dest" cmake --build "$build" --target uninstall > /dev/null
left=$(find "$dest" -type f)
[ -z "$left" ] || fail "left after uninstall: $left"
echo "install check passed"
