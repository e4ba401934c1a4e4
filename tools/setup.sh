#!/usr/bin/env bash
# Installs what the builds and tests need on a fresh Debian 12 machine (apt-get; npm packages go
# into the tree). Safe to run again: only missing packages are installed.
# `tools/setup.sh --run`: only what building and running the program needs (tools/run.sh): no
# test tools and no npm, so nothing is fetched once those are installed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
only_run=
case "${1:-}" in
  --run) only_run=1 ;;
  "") ;;
  *) echo "setup: unknown argument '$1' (--run installs only what tools/run.sh needs)" >&2; exit 2 ;;
esac

# Building (both builds configure with their tests' libraries), the panel under Wine on an Xvfb
# display, and the namespaces and forwarders of `tools/run.sh --two`.
packages=(
  cmake ninja-build g++ pkg-config python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev
  wine wine64 xvfb
  iproute2 socat
)
if [ -z "$only_run" ]; then
  packages+=(
    x11-utils xserver-xephyr x11-xserver-utils x11-apps imagemagick
    clang-14 libclang-rt-14-dev valgrind
    jq curl vde2
    osslsigncode openssl systemd lintian adduser
    chromium
    haproxy nginx-light wrk
    adb
  )
  # Node.js (with npm) may come from another Debian source; only add Debian's when there is none.
  command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
fi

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

[ -z "$only_run" ] || exit 0
# Node packages for the system tests (the MCP client library), into the tree.
if [ -f "$top/tests/system/package.json" ] && [ ! -d "$top/tests/system/node_modules" ]; then
  (cd "$top/tests/system" && npm ci --no-audit --no-fund --silent)
fi
# Node packages for the browser tests (playwright-core drives Debian's chromium; no browser is
# downloaded), into the tree.
if [ -f "$top/tests/web/package.json" ] && [ ! -d "$top/tests/web/node_modules" ]; then
  (cd "$top/tests/web" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
fi
