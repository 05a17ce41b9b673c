#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Idempotent: only packages that are missing are installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format clang-tidy python3
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 libgl-dev libxkbcommon-dev
  qcoro-qt6-dev libserialport-dev libpcre2-dev libvterm-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev libbenchmark-dev
  fonts-roboto fonts-material-design-icons-iconfont fonts-dejavu-core
  socat xvfb xauth x11-apps libx11-dev
  dpkg-dev fakeroot file desktop-file-utils appstream libxml2-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
