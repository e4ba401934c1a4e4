#!/usr/bin/env bash
# Makes a release folder, build/release/kestrovaline-VERSION (or the folder given), with:
#   kestrovaline.exe                      the Windows program, stripped, Authenticode-signed
#                                         (SHA-256) when a certificate and key are set, otherwise
#                                         unsigned
#   kestrovaline.exe.debug                its debug information (objcopy --only-keep-debug; the exe
#                                         names it in its .gnu_debuglink section)
#   kestrovaline-relay                    the relay server (Linux x86-64), stripped
#   kestrovaline-relay.debug              its debug information (same build id, and a debug link)
#   kestrovaline-relay.service            its systemd unit, for a relay in /usr/local/bin
#   haproxy.cfg, haproxy-README.md        the example for several relays behind HAProxy
#   kestrovaline-relay_VERSION_ARCH.deb   the relay as a Debian package
#   winget/                               the Windows package manager's manifest of the signed exe
#                                         (only when KV_WINGET_URL is set)
#   SHA256SUMS                            for `sha256sum -c SHA256SUMS`
# and beside it, FOLDER-windows-tests.zip: the Windows test binaries, the exe and run-tests.cmd,
# for a person with a real Windows machine (never part of the folder users are given).
#
# The folder is the same bytes from the same commit on any machine, in any folder, under any umask:
# every time stamp is SOURCE_DATE_EPOCH (default: the time of the commit checked out), modes are
# fixed and the package's files belong to root. VERSION is the one in CMakeLists.txt.
#
# The command deletes nothing it did not make: an existing folder is only replaced when every file
# in it is one its SHA256SUMS names (an earlier release), and FOLDER-windows-tests.zip only when it
# holds a test kit; anything else is refused before the build, untouched.
#
# Signing settings, each naming a file (nothing secret is passed on a command line or printed):
#   KV_SIGN_CERT           the code-signing certificate, PEM or DER (with its chain, if any)
#   KV_SIGN_KEY            its private key, PEM or DER
#   KV_SIGN_KEY_PASS_FILE  the key's password, when the key is encrypted
# No signing time stamp is added (that needs a time-stamp server; README, "Release").
# Manifest settings:
#   KV_WINGET_URL          the https:// address the signed kestrovaline.exe will be downloaded from
#   KV_WINGET_ID           the package identifier (default Kestrovaline.Kestrovaline)
set -euo pipefail
# Whatever the caller's umask: directories 755, files 644 or 755 (dpkg-deb refuses a control
# folder that is group-writable or not readable by others).
umask 022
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

winget_url=${KV_WINGET_URL:-} winget_id=${KV_WINGET_ID:-Kestrovaline.Kestrovaline}
# What the manifest schema accepts (and nothing that could break out of a YAML quoted string).
if [ -n "$winget_url" ] && ! [[ "$winget_url" =~ ^https://[A-Za-z0-9._~:/?#@!\$\&\(\)*+,\;=%-]+$ ]]; then
  say "KV_WINGET_URL must be an https:// address without spaces or quotes, not '$winget_url'"
  exit 2
fi
[[ "$winget_id" =~ ^[A-Za-z0-9-]{1,32}(\.[A-Za-z0-9-]{1,32}){1,7}$ ]] ||
  { say "KV_WINGET_ID must be Publisher.Name (letters, digits, '-'), not '$winget_id'"; exit 2; }

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  [[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]] || { say "SOURCE_DATE_EPOCH must be seconds since 1970"; exit 2; }
elif SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) && [ -n "$SOURCE_DATE_EPOCH" ]; then
  :
else
  say "no git commit here to take the release's time from: set SOURCE_DATE_EPOCH"
  exit 2
fi
export SOURCE_DATE_EPOCH
sde=$SOURCE_DATE_EPOCH

version=$(sed -nE 's/^project\(kestrovaline VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { say "no version in CMakeLists.txt"; exit 1; }
out=${1:-build/release/kestrovaline-$version}
out=${out%/}
kit=$out-windows-tests.zip
kitdir=kestrovaline-$version-windows-tests

# Refused before anything is built: a folder with files an earlier release did not make (one
# whose SHA256SUMS names kestrovaline.exe, kestrovaline-relay and every file there is), a kit
# archive that is no kit.
strangers() {
  [ -d "$out" ] || return 0
  (cd "$out" && python3 - <<'PY'
import os
listed = set()
if os.path.isfile("SHA256SUMS"):
    for line in open("SHA256SUMS", encoding="utf-8", errors="replace"):
        name = line.rstrip("\n")[66:]
        while name:
            listed.add(name)
            name = os.path.dirname(name)
ours = {"kestrovaline.exe", "kestrovaline-relay"} <= listed
listed.add("SHA256SUMS")
for root, dirs, files in os.walk("."):
    for n in sorted(dirs + files):
        p = os.path.normpath(os.path.join(root, n))
        if not ours or p not in listed or os.path.islink(p):
            print(p)
PY
  )
}
refuse_strangers() {
  local s
  s=$(strangers)
  [ -z "$s" ] || {
    say "$out holds files this command did not make ($(echo "$s" | head -n 5 | tr '\n' ' ' | sed 's/ $//')); nothing was changed: name an empty or new folder"
    exit 2
  }
}
if [ -e "$out" ] && [ ! -d "$out" ]; then say "$out is not a folder"; exit 2; fi
refuse_strangers
refuse_other_kit() {
  [ -e "$kit" ] || return 0
  python3 - "$kit" <<'PY' && return 0
import sys, zipfile
try:
    names = zipfile.ZipFile(sys.argv[1]).namelist()
except Exception:
    sys.exit(1)
top = {n.split("/")[0] for n in names}
sys.exit(0 if len(top) == 1 and any(n.endswith("/run-tests.cmd") for n in names) else 1)
PY
  say "$kit is there and is not a test kit this command made; nothing was changed"
  exit 2
}
refuse_other_kit

# Only what a release needs (not the test suites' packages); setup.sh when something is missing.
for tool in cmake ninja x86_64-w64-mingw32-g++ x86_64-w64-mingw32-objcopy osslsigncode dpkg-deb objcopy python3; do
  command -v "$tool" >/dev/null || { tools/setup.sh >&2; break; }
done
tools/build.sh windows:kestrovaline,kv_unit_tests,kv_integration_tests,kv_fake_tool native:kestrovaline-relay >&2
[ "$version" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)" ] &&
  [ "$version" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/native/CMakeCache.txt)" ] ||
  { say "build/windows and build/native were configured from another version than CMakeLists.txt's $version"; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
new=$stage/release
mkdir "$new"

# Stripped binaries; the debug information beside them. objcopy writes SOURCE_DATE_EPOCH as the
# PE time stamp and recomputes the PE checksum; the relay keeps its build id.
x86_64-w64-mingw32-objcopy --only-keep-debug build/windows/kestrovaline.exe "$new/kestrovaline.exe.debug"
(cd "$new" && x86_64-w64-mingw32-objcopy --strip-all --add-gnu-debuglink=kestrovaline.exe.debug \
  "$top/build/windows/kestrovaline.exe" "$stage/kestrovaline.exe")
objcopy --only-keep-debug build/native/relay/kestrovaline-relay "$new/kestrovaline-relay.debug"
(cd "$new" && objcopy --strip-all --remove-section=.comment --remove-section=.note --add-gnu-debuglink=kestrovaline-relay.debug \
  "$top/build/native/relay/kestrovaline-relay" "$new/kestrovaline-relay")
chmod 644 "$new/kestrovaline.exe.debug" "$new/kestrovaline-relay.debug"
chmod 755 "$new/kestrovaline-relay"

if [ -n "$cert" ]; then
  # -readpass reads the password from its file: it never appears in a process list or a log.
  # -time: the signature's signing time is SOURCE_DATE_EPOCH, so the same key signs to the same bytes.
  osslsigncode sign -certs "$cert" -key "$key" ${pass:+-readpass "$pass"} -h sha256 -time "$sde" \
    -n "Kestrovaline $version" -in "$stage/kestrovaline.exe" -out "$new/kestrovaline.exe" >"$stage/sign.log" 2>&1 ||
    { cat "$stage/sign.log" >&2; say "signing failed"; exit 1; }
  say "kestrovaline.exe signed with $(basename "$cert") (Authenticode, SHA-256, no time stamp)"
else
  cp "$stage/kestrovaline.exe" "$new/kestrovaline.exe"
  say "KV_SIGN_CERT and KV_SIGN_KEY are not set: kestrovaline.exe is NOT signed"
fi
chmod 755 "$new/kestrovaline.exe"
install -m 644 relay/kestrovaline-relay.service relay/haproxy/haproxy.cfg "$new/"
install -m 644 relay/haproxy/README.md "$new/haproxy-README.md"

# The Debian package: the relay in /usr/bin, its unit (run as the package's system user) in
# /lib/systemd/system, installed but neither enabled nor started; its manual page, copyright and
# changelog as Debian wants them (gzip -9n: no name, no time in the header).
arch=$(dpkg --print-architecture)
deb=$stage/deb
doc=$deb/usr/share/doc/kestrovaline-relay
install -D -m 755 "$new/kestrovaline-relay" "$deb/usr/bin/kestrovaline-relay"
install -d -m 755 "$deb/lib/systemd/system" "$deb/DEBIAN" "$doc" "$deb/usr/share/man/man1"
{
  echo "# Installed by the kestrovaline-relay package; enable and start it with:"
  echo "#   systemctl enable --now kestrovaline-relay"
  sed -e '0,/^\[Unit\]/{/^\[Unit\]/!d}' -e 's|^\[Unit\]$|[Unit]\nDocumentation=man:kestrovaline-relay(1)|' -e 's|/usr/local/bin/|/usr/bin/|' \
    -e 's|^DynamicUser=yes$|User=kestrovaline-relay\nGroup=kestrovaline-relay|' relay/kestrovaline-relay.service
} >"$deb/lib/systemd/system/kestrovaline-relay.service"
grep -qx 'User=kestrovaline-relay' "$deb/lib/systemd/system/kestrovaline-relay.service" &&
  grep -qx 'ExecStart=/usr/bin/kestrovaline-relay .*' "$deb/lib/systemd/system/kestrovaline-relay.service" ||
  { say "relay/kestrovaline-relay.service no longer has the lines the package's unit changes"; exit 1; }
year=$(date -u -d "@$sde" +%Y)
sed "s/@YEAR@/$year/" relay/debian/copyright >"$doc/copyright"
maintainer=$(sed -n 's/^Maintainer: //p' relay/debian/control)
{
  echo "kestrovaline-relay ($version) stable; urgency=medium"
  echo
  echo "  * Kestrovaline $version: the relay as built from the commit of this release."
  echo
  echo " -- $maintainer  $(LC_ALL=C date -u -R -d "@$sde")"
} | gzip -9n >"$doc/changelog.gz"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -u -d "@$sde" +%Y-%m-%d)/" relay/debian/kestrovaline-relay.1 |
  gzip -9n >"$deb/usr/share/man/man1/kestrovaline-relay.1.gz"
for s in postinst prerm postrm; do install -m 755 "relay/debian/$s" "$deb/DEBIAN/$s"; done
(cd "$deb" && find usr lib -type f | LC_ALL=C sort | xargs md5sum >DEBIAN/md5sums)
# Installed-Size as dpkg-gencontrol counts it: KiB per file, rounded up, and 1 for each folder.
size=$(cd "$deb" && find usr lib \( -type f -printf '%s\n' \) -o -printf '1024\n' | awk '{ k += int(($1 + 1023) / 1024) } END { print k }')
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@INSTALLED_SIZE@/$size/" relay/debian/control >"$deb/DEBIAN/control"
chmod 644 "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums" "$doc"/* "$deb/usr/share/man/man1"/*
find "$deb" -exec touch -h -d "@$sde" {} +
debname=kestrovaline-relay_${version}_$arch.deb
# One xz thread: the same compressed bytes on any number of cores.
dpkg-deb --root-owner-group --threads-max=1 -Zxz --build "$deb" "$new/$debname" >/dev/null

# The Windows package manager's manifest (version, installer and default locale files), naming
# the exe by the SHA-256 of the file in this folder (the signed one when signed).
if [ -n "$winget_url" ]; then
  mkdir "$new/winget"
  sha=$(sha256sum "$new/kestrovaline.exe" | cut -d' ' -f1 | tr a-f A-F)
  head="# Manifest of $winget_id $version, made by tools/release.sh; copy the three files to
# manifests/$(echo "${winget_id:0:1}" | tr A-Z a-z)/${winget_id//.//}/$version/ of the community repository.
PackageIdentifier: $winget_id
PackageVersion: $version"
  cat >"$new/winget/$winget_id.yaml" <<EOF
$head
DefaultLocale: en-US
ManifestType: version
ManifestVersion: 1.6.0
EOF
  cat >"$new/winget/$winget_id.installer.yaml" <<EOF
$head
InstallerType: portable
Commands:
- kestrovaline
ReleaseDate: $(date -u -d "@$sde" +%Y-%m-%d)
Installers:
- Architecture: x64
  InstallerUrl: '$winget_url'
  InstallerSha256: $sha
ManifestType: installer
ManifestVersion: 1.6.0
EOF
  cat >"$new/winget/$winget_id.locale.en-US.yaml" <<EOF
$head
PackageLocale: en-US
Publisher: Kestrovaline
PackageName: Kestrovaline
License: Proprietary
ShortDescription: Private, consented remote assistance between two computers.
Description: Single-use invites, an end-to-end encrypted channel, and nothing happens on the assisted computer without an explicit Yes there.
Tags:
- remote-assistance
ManifestType: defaultLocale
ManifestVersion: 1.6.0
EOF
  chmod 644 "$new/winget"/*
else
  say "KV_WINGET_URL is not set: no Windows package manager manifest"
fi

find "$new" -exec touch -h -d "@$sde" {} +
(cd "$new" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)
chmod 644 "$new/SHA256SUMS"
touch -d "@$sde" "$new/SHA256SUMS"

# The test kit: the Windows test binaries with the files they read, the release's exe, and the
# script that runs them all and writes a report. Zip entries in a fixed order, with fixed times
# and modes.
k=$stage/kit/$kitdir
mkdir -p "$k/vectors" "$k/pages"
cp "$new/kestrovaline.exe" build/windows/tests/kv_unit_tests.exe build/windows/tests/kv_integration_tests.exe \
  build/windows/tests/kv_fake_tool.exe "$k/"
cp tests/vectors/* "$k/vectors/"
cp src/web/pages/* "$k/pages/"
sed "s/@VERSION@/$version/" tests/kit/run-tests.cmd | sed 's/$/\r/' >"$k/run-tests.cmd"
sed "s/@VERSION@/$version/" tests/kit/README.txt | sed 's/$/\r/' >"$k/README.txt"
python3 - "$stage/kit" "$stage/kit.zip" "$sde" <<'PY'
import os, sys, time, zipfile
root, dest, sde = sys.argv[1], sys.argv[2], int(sys.argv[3])
stamp = time.gmtime(max(sde, 315532800))[:6]  # zip times start in 1980
with zipfile.ZipFile(dest, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            info = zipfile.ZipInfo(os.path.relpath(path, root), stamp)
            info.external_attr = (0o100755 if name.endswith(".exe") else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
PY
chmod 644 "$stage/kit.zip"
touch -d "@$sde" "$stage/kit.zip"

# Only now, with everything made: the earlier release's own files go (checked again: the build
# took a while), the new ones take their place.
refuse_strangers
refuse_other_kit
[ ! -d "$out" ] || find "$out" -mindepth 1 -delete
mkdir -p "$out"
chmod 755 "$out"
cp -a "$new/." "$out/"
mv -f "$stage/kit.zip" "$kit"
say "$out: $(cd "$out" && ls | tr '\n' ' ')"
say "beside it: $kit (the Windows test kit)"
echo "$out"
