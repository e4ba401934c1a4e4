#!/usr/bin/env bash
# Makes a release folder, build/release/kestrovaline-VERSION (or the folder given), with:
#   kestrovaline.exe                      the Windows program, Authenticode-signed (SHA-256) when
#                                         a certificate and key are set, otherwise unsigned
#   kestrovaline-relay                    the relay server (Linux x86-64)
#   kestrovaline-relay.service            its systemd unit, for a relay in /usr/local/bin
#   haproxy.cfg, haproxy-README.md        the example for several relays behind HAProxy
#   kestrovaline-relay_VERSION_ARCH.deb   the relay as a Debian package
#   SHA256SUMS                            for `sha256sum -c SHA256SUMS`
# VERSION is the one in CMakeLists.txt. The binaries are the windows and native builds' own (the
# same bytes from any folder; tests/system/reproducible.sh shows it).
#
# Signing settings, each naming a file (nothing secret is passed on a command line or printed):
#   KV_SIGN_CERT           the code-signing certificate, PEM or DER (with its chain, if any)
#   KV_SIGN_KEY            its private key, PEM or DER
#   KV_SIGN_KEY_PASS_FILE  the key's password, when the key is encrypted
# No signing time stamp is added (that needs a time-stamp server; README, "Release").
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
say() { echo "release: $*" >&2; }

cert=${KV_SIGN_CERT:-} key=${KV_SIGN_KEY:-} pass=${KV_SIGN_KEY_PASS_FILE:-}
if [ -n "$cert$key" ] && { [ -z "$cert" ] || [ -z "$key" ]; }; then
  say "KV_SIGN_CERT and KV_SIGN_KEY go together: set both or neither"
  exit 2
fi
for f in "$cert" "$key" "$pass"; do
  [ -z "$f" ] || [ -r "$f" ] || { say "cannot read $f"; exit 2; }
done
[ -z "$pass" ] || [ -n "$key" ] || { say "KV_SIGN_KEY_PASS_FILE is set without a key"; exit 2; }

tools/setup.sh >&2
tools/build.sh windows:kestrovaline native:kestrovaline-relay >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
[ "$version" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/native/CMakeCache.txt)" ] ||
  { say "build/windows and build/native were configured from different versions"; exit 1; }
out=${1:-build/release/kestrovaline-$version}
rm -rf "$out"
mkdir -p "$out"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

if [ -n "$cert" ]; then
  # -readpass reads the password from its file: it never appears in a process list or a log.
  osslsigncode sign -certs "$cert" -key "$key" ${pass:+-readpass "$pass"} -h sha256 \
    -n "Kestrovaline $version" -in build/windows/kestrovaline.exe -out "$out/kestrovaline.exe" >"$stage/sign.log" 2>&1 ||
    { cat "$stage/sign.log" >&2; say "signing failed"; exit 1; }
  say "kestrovaline.exe signed with $(basename "$cert") (Authenticode, SHA-256, no time stamp)"
else
  cp build/windows/kestrovaline.exe "$out/kestrovaline.exe"
  say "KV_SIGN_CERT and KV_SIGN_KEY are not set: kestrovaline.exe is NOT signed"
fi
cp build/native/relay/kestrovaline-relay "$out/"
cp relay/kestrovaline-relay.service relay/haproxy/haproxy.cfg "$out/"
cp relay/haproxy/README.md "$out/haproxy-README.md"

# The Debian package: the relay in /usr/bin, its unit (run as the package's system user) in
# /lib/systemd/system, installed but neither enabled nor started.
arch=$(dpkg --print-architecture)
deb=$stage/deb
install -D -m 755 build/native/relay/kestrovaline-relay "$deb/usr/bin/kestrovaline-relay"
mkdir -p "$deb/lib/systemd/system" "$deb/DEBIAN"
{
  echo "# Installed by the kestrovaline-relay package; enable and start it with:"
  echo "#   systemctl enable --now kestrovaline-relay"
  sed -e '0,/^\[Unit\]/{/^\[Unit\]/!d}' -e 's|/usr/local/bin/|/usr/bin/|' \
    -e 's|^DynamicUser=yes$|User=kestrovaline-relay\nGroup=kestrovaline-relay|' relay/kestrovaline-relay.service
} >"$deb/lib/systemd/system/kestrovaline-relay.service"
grep -qx 'User=kestrovaline-relay' "$deb/lib/systemd/system/kestrovaline-relay.service" &&
  grep -qx 'ExecStart=/usr/bin/kestrovaline-relay .*' "$deb/lib/systemd/system/kestrovaline-relay.service" ||
  { say "relay/kestrovaline-relay.service no longer has the lines the package's unit changes"; exit 1; }
sed "s/@VERSION@/$version/; s/@ARCH@/$arch/" relay/debian/control >"$deb/DEBIAN/control"
for s in postinst prerm postrm; do install -m 755 "relay/debian/$s" "$deb/DEBIAN/$s"; done
debname=kestrovaline-relay_${version}_$arch.deb
dpkg-deb --root-owner-group -Zxz --build "$deb" "$out/$debname" >/dev/null

(cd "$out" && sha256sum kestrovaline.exe kestrovaline-relay kestrovaline-relay.service haproxy.cfg \
  haproxy-README.md "$debname" >SHA256SUMS)
say "$out: $(cd "$out" && ls | tr '\n' ' ')"
echo "$out"
