#!/usr/bin/env bash
# Installs what the builds and tests need on a fresh Debian 12 machine (apt-get; npm packages go
# into the tree). Safe to run again: only missing packages are installed.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  wine wine64 xvfb x11-utils xserver-xephyr x11-xserver-utils x11-apps imagemagick
  clang-14 libclang-rt-14-dev valgrind
  iproute2 jq curl socat vde2
  osslsigncode openssl systemd lintian adduser
  libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev
  chromium
  haproxy nginx-light wrk python3
  adb
)
# Node.js (with npm) may come from another Debian source; only add Debian's when there is none.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node packages for the system tests (the MCP client library), into the tree.
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$top/tests/system/package.json" ] && [ ! -d "$top/tests/system/node_modules" ]; then
  (cd "$top/tests/system" && npm ci --no-audit --no-fund --silent)
fi
# Node packages for the browser tests (playwright-core drives Debian's chromium; no browser is
# downloaded), into the tree.
if [ -f "$top/tests/web/package.json" ] && [ ! -d "$top/tests/web/node_modules" ]; then
  (cd "$top/tests/web" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
fi
