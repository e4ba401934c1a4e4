#!/usr/bin/env bash
# tools/release.sh end to end (root: a network namespace for the panel, and the Debian package is
# installed on this machine and purged again). A throwaway code-signing certificate is made here
# (a CA and a signer whose key has a password); nothing of it outlives the test.
#   refused before any build: a folder holding a file the command did not make, an earlier release
#   with one such file added, a kit archive that is no kit; each left as it was
#   unsigned (umask 027): said so, and no signature to verify; half the signing settings: refused
#   signed (umask 002, into the default folder, over an earlier release of its own): SHA256SUMS
#   holds, `osslsigncode verify` passes against the CA, fails on a copy with one byte changed and
#   against another CA; the password is in no output; the signed exe is the project's version as a
#   file, starts under Wine (panel, its title, --pair-local); no file is group- or other-writable
#   the binaries are stripped and their debug files are the ones their build id and debug link name
#   the manifest names the signed exe's SHA-256 and the URL setting
#   the package passes lintian (errors and warnings fail), installs its user and unit without
#   starting anything (twice: the scripts run again on a reinstall), the unit passes
#   `systemd-analyze verify`, the installed relay answers, and a purge removes binary, unit and user
#   the test kit beside the folder, unpacked, under Wine's cmd.exe: its report says what passed,
#   that the panel opened and closed, the person's answer; with the kit's own files broken, which
#   tests failed, and the script's exit status says so
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/system/panel-lib.sh"
panel_env_start kvpanel
version=$(sed -nE 's/^project\(kestrovaline VERSION ([0-9.]+).*/\1/p' "$top/CMakeLists.txt")
installed=
te_at_exit '[ -z "$installed" ] || dpkg --purge kestrovaline-relay >/dev/null 2>&1'

fails=0
ok() { echo "ok - $1"; }
bad() { echo "not ok - $1"; fails=$((fails + 1)); }
check() { if [ "$2" = "$3" ]; then ok "$1"; else bad "$1: got '$2', expected '$3'"; fi; }
verify() { osslsigncode verify -CAfile "$1" -in "$2" >"$work/verify.log" 2>&1; }

# The throwaway certificates.
k=$work/keys
mkdir -p "$k"
ca() {  # name
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$k/$1.key" -out "$k/$1.pem" -days 2 -subj "/CN=$1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
ca "Kestrovaline throwaway CA"
ca "Another throwaway CA"
password=$(openssl rand -hex 16)
printf '%s' "$password" >"$k/pass"
openssl req -newkey rsa:2048 -keyout "$k/signer.key" -passout "file:$k/pass" -out "$k/signer.csr" \
  -subj "/CN=Kestrovaline throwaway signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$k/ext"
openssl x509 -req -in "$k/signer.csr" -CA "$k/Kestrovaline throwaway CA.pem" -CAkey "$k/Kestrovaline throwaway CA.key" \
  -CAcreateserial -days 2 -extfile "$k/ext" -out "$k/signer.pem" 2>/dev/null
grep -q ENCRYPTED "$k/signer.key" || { bad "the signer's key has no password"; exit 1; }

writable() { find "$1" -perm /022 ! -type l | sed "s|^$1/||" | tr '\n' ' '; }

# Folders and kit archives it must not touch: refused before anything is built, left as they were.
mkdir -p "$work/mine" "$work/earlier"
echo "a person's notes" >"$work/mine/notes.txt"
echo "an earlier exe" >"$work/earlier/kestrovaline.exe"
echo "an earlier relay" >"$work/earlier/kestrovaline-relay"
(cd "$work/earlier" && sha256sum kestrovaline.exe kestrovaline-relay >SHA256SUMS && echo "kept" >also-mine.txt)
echo "not a zip" >"$work/kit-windows-tests.zip"
mkdir -p "$work/kit"
state() { (cd "$work" && for f in $(find "$1" "$1-windows-tests.zip" -type f 2>/dev/null | sort); do sha256sum "$f"; done); }
for dir in mine earlier kit; do
  before=$(state "$dir")
  if "$top/tools/release.sh" "$work/$dir" >"$work/refused.out" 2>&1; then
    bad "a release into $dir (holding what it did not make) was made"
  else
    ok "refused $dir: $(tail -n 1 "$work/refused.out")"
  fi
  check "and $dir is as it was" "$(state "$dir")" "$before"
done

# Unsigned (umask 027), and refused settings.
(umask 027 && env -u KV_SIGN_CERT -u KV_SIGN_KEY -u KV_SIGN_KEY_PASS_FILE -u KV_WINGET_URL \
  "$top/tools/release.sh" "$work/unsigned" >"$work/unsigned.out" 2>&1) ||
  { bad "an unsigned release under umask 027"; cat "$work/unsigned.out"; exit 1; }
grep -q "kestrovaline.exe is NOT signed" "$work/unsigned.out" && ok "without settings it says the exe is not signed" ||
  bad "no word of the missing signature"
grep -q "no Windows package manager manifest" "$work/unsigned.out" && [ ! -e "$work/unsigned/winget" ] &&
  ok "without KV_WINGET_URL it says there is no manifest and writes none" || bad "a manifest without KV_WINGET_URL"
check "no file of the umask 027 release is group- or other-writable" "$(writable "$work/unsigned")" ""
check "the umask 027 release's files are readable by all" "$(find "$work/unsigned" ! -perm -444 | tr '\n' ' ')" ""
verify "$k/Kestrovaline throwaway CA.pem" "$work/unsigned/kestrovaline.exe" && bad "an unsigned exe verifies" ||
  ok "the unsigned exe has no signature to verify"
for setting in KV_SIGN_CERT="$k/signer.pem" KV_SIGN_KEY="$k/signer.key" "KV_SIGN_CERT=$k/signer.pem KV_SIGN_KEY=$work/none" \
  KV_WINGET_URL=http://example.net/k.exe "KV_WINGET_URL=https://example.net/k'.exe" KV_WINGET_ID=NoDot; do
  # shellcheck disable=SC2086
  if env $setting "$top/tools/release.sh" "$work/refused" >"$work/refused.out" 2>&1; then
    bad "release with only $setting"
  else
    ok "refused: $(tail -n 1 "$work/refused.out")"
  fi
done

# Signed (umask 002), into the default folder, over an earlier release made there.
url=https://downloads.example.net/kestrovaline/$version/kestrovaline.exe
mkdir -p "$top/build/release"
rm -rf "$top/build/release/kestrovaline-$version" "$top/build/release/kestrovaline-$version-windows-tests.zip"
cp -a "$work/unsigned" "$top/build/release/kestrovaline-$version"
signed() {
  (umask 002 && KV_SIGN_CERT=$k/signer.pem KV_SIGN_KEY=$k/signer.key KV_SIGN_KEY_PASS_FILE=$k/pass KV_WINGET_URL=$url \
    "$top/tools/release.sh")
}
signed >"$work/signed.out" 2>"$work/signed.err" || { bad "a signed release over an earlier one"; cat "$work/signed.err"; exit 1; }
out=$(tail -n 1 "$work/signed.out")
check "the folder is named by the project's version" "$out" "build/release/kestrovaline-$version"
out=$top/$out
te_at_exit "rm -rf '$out' '$out-windows-tests.zip'"
check "no file of the umask 002 release is group- or other-writable" "$(writable "$out") $(writable "$out-windows-tests.zip")" " "
grep -qF "$password" "$work/signed.out" "$work/signed.err" && bad "the key's password is in the output" ||
  ok "the key's password is in no output"
debname=kestrovaline-relay_${version}_$(dpkg --print-architecture).deb
check "the folder's files" "$(cd "$out" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')" \
  "SHA256SUMS haproxy-README.md haproxy.cfg kestrovaline-relay kestrovaline-relay.debug kestrovaline-relay.service $debname kestrovaline.exe kestrovaline.exe.debug winget/Kestrovaline.Kestrovaline.installer.yaml winget/Kestrovaline.Kestrovaline.locale.en-US.yaml winget/Kestrovaline.Kestrovaline.yaml "
check "SHA256SUMS names every other file" "$(cut -d' ' -f3 "$out/SHA256SUMS" | LC_ALL=C sort | tr '\n' ' ')" \
  "$(cd "$out" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')"
(cd "$out" && sha256sum -c --quiet SHA256SUMS) && ok "sha256sum -c accepts SHA256SUMS" || bad "sha256sum -c"

# Stripped binaries, and debug files that are theirs: the relay's by build id and debug link, the
# exe's by debug link (its CRC-32 is the debug file's).
debuglink() {  # objcopy binary: "name crc" from its .gnu_debuglink section
  cp "$2" "$work/copy"  # objcopy with no output file rewrites its input
  "$1" --dump-section .gnu_debuglink="$work/link" "$work/copy" 2>/dev/null || { echo none; return; }
  python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(); n=d.split(b"\0")[0]; print(n.decode(), "%08x" % struct.unpack_from("<I", d, len(d) - 4)[0])' "$work/link"
}
crc() { python3 -c 'import sys,zlib; print("%08x" % zlib.crc32(open(sys.argv[1],"rb").read()))' "$1"; }
buildid() { readelf -n "$1" | sed -n 's/^ *Build ID: //p'; }
for row in "objcopy objdump kestrovaline-relay build/native/relay/kestrovaline-relay" \
  "x86_64-w64-mingw32-objcopy x86_64-w64-mingw32-objdump kestrovaline.exe build/windows/kestrovaline.exe"; do
  read -r oc od bin built <<<"$row"
  sections=$("$od" -h "$out/$bin" | awk '$2 ~ /^\.debug_/ {print $2}' | tr '\n' ' ')
  check "$bin ships without debug sections" "$sections" ""
  [ "$(stat -c %s "$out/$bin")" -lt "$(stat -c %s "$top/$built")" ] && ok "$bin is smaller than the build's" ||
    bad "$bin is no smaller than the build's"
  "$od" -h "$out/$bin.debug" | grep -q ' \.debug_info ' && ok "$bin.debug holds .debug_info" || bad "$bin.debug has no .debug_info"
  check "$bin's debug link names $bin.debug and its CRC" "$(debuglink "$oc" "$out/$bin")" "$bin.debug $(crc "$out/$bin.debug")"
done
check "the relay's debug file has the relay's build id" "$(buildid "$out/kestrovaline-relay.debug")" "$(buildid "$out/kestrovaline-relay")"
check "which is the build's" "$(buildid "$out/kestrovaline-relay")" "$(buildid "$top/build/native/relay/kestrovaline-relay")"
[ -n "$(buildid "$out/kestrovaline-relay")" ] || bad "the relay has no build id"

exe=$out/kestrovaline.exe
verify "$k/Kestrovaline throwaway CA.pem" "$exe" && ok "osslsigncode verify passes on the signed exe" ||
  { bad "verify of the signed exe"; cat "$work/verify.log"; }
grep -q "Kestrovaline throwaway signer" "$work/verify.log" && ok "signed by the throwaway signer" || bad "signer not named"
grep -q "^Message digest algorithm *: SHA256" "$work/verify.log" && ok "the signature's digest is SHA-256" || bad "no SHA-256 digest"
verify "$k/Another throwaway CA.pem" "$exe" && bad "it verifies against another CA" || ok "another CA does not verify it"
cp "$exe" "$work/changed.exe"
size=$(stat -c %s "$exe")
at=$((size / 2))
byte=$(od -An -tu1 -j "$at" -N 1 "$exe" | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$work/changed.exe" bs=1 seek="$at" conv=notrunc status=none
cmp -s "$exe" "$work/changed.exe" && bad "the copy was not changed" || true
verify "$k/Kestrovaline throwaway CA.pem" "$work/changed.exe" && bad "a copy with one byte changed verifies" ||
  ok "a copy with one byte changed fails verification"
bash "$top/tests/system/exe_format.sh" "$exe" --file-only | sed 's/^/signed exe: /' && ok "the signed exe's version resource is $version" ||
  bad "the signed exe as a file"

# The Windows package manager's manifest: the identifier, version, URL setting and the SHA-256 of
# the signed exe, in each of its three files as the schema wants them.
m=$out/winget/Kestrovaline.Kestrovaline
sha=$(sha256sum "$exe" | cut -d' ' -f1 | tr a-f A-F)
for f in "$m.yaml" "$m.installer.yaml" "$m.locale.en-US.yaml"; do
  check "$(basename "$f") names the package and version" "$(grep -E '^Package(Identifier|Version):' "$f" | tr '\n' ' ')" \
    "PackageIdentifier: Kestrovaline.Kestrovaline PackageVersion: $version "
done
check "the manifest's types" "$(cat "$m.yaml" "$m.installer.yaml" "$m.locale.en-US.yaml" | sed -n 's/^ManifestType: //p' | tr '\n' ' ')" \
  "version installer defaultLocale "
check "the installer's URL is the setting's" "$(sed -n 's/^  InstallerUrl: //p' "$m.installer.yaml")" "'$url'"
check "the installer's SHA-256 is the signed exe's" "$(sed -n 's/^  InstallerSha256: //p' "$m.installer.yaml")" "$sha"
grep -qx 'InstallerType: portable' "$m.installer.yaml" && grep -qx -- '- Architecture: x64' "$m.installer.yaml" &&
  ok "a portable x64 installer" || bad "installer type or architecture"

# The signed exe under Wine: its panel, its title, and --pair-local to it.
ip netns exec "$ns" wine "$exe" >/dev/null 2>&1 &
drv find 30 >/dev/null && ok "the signed exe's panel appears" || bad "no panel from the signed exe"
case "$(drv window)" in *"Kestrovaline   ·   Windows $version"*) ok "its title carries version $version" ;;
  *) bad "title: $(drv window)" ;; esac
invite=$(printf 'DIRECT\n' | ip netns exec "$ns" wine "$exe" --pair-local | tr -d '\r')
case "$invite" in KV1-10.231.7.1:*) ok "--pair-local of the signed exe gets a direct invite from its panel" ;;
  *) bad "--pair-local: '$invite'" ;; esac
drv close 10 >/dev/null || bad "the panel closes"

# The test kit beside the folder, unpacked, under Wine's cmd.exe: a few tests of each binary that
# read the kit's own files (pages, vectors, the stand-in tool), then the panel once, closed here,
# and the person's answer from stdin.
kit=$out-windows-tests.zip
python3 -c 'import sys,zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$kit" >"$work/kit.list"
grep -qvx "kestrovaline-$version-windows-tests/.*" "$work/kit.list" && bad "the kit has files outside its folder" ||
  ok "the kit unpacks into one folder"
for f in run-tests.cmd README.txt kestrovaline.exe kv_unit_tests.exe kv_integration_tests.exe kv_fake_tool.exe; do
  grep -qx "kestrovaline-$version-windows-tests/$f" "$work/kit.list" || bad "the kit lacks $f"
done
python3 -c 'import sys,zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$kit" "$work/unpacked"
kd=$work/unpacked/kestrovaline-$version-windows-tests
cmp -s "$kd/kestrovaline.exe" "$exe" && ok "the kit's exe is the release's" || bad "the kit's exe is another"
export GTEST_FILTER='Pages.*:ToolHostWin.*:X25519.Rfc7748SingleAndAliceBob:Channel.OpensAndCarriesTextAndBinaryBothWays'
kit_run() {  # answer: runs run-tests.cmd, closes the panel it opens; its status
  (cd "$kd" && printf '%s\r\n' "$1" | ip netns exec "$ns" wine cmd /c run-tests.cmd >"$work/kit.out" 2>&1) &
  local pid=$! rc=0
  drv find 60 >/dev/null && ok "run-tests.cmd opens the panel" || bad "no panel from run-tests.cmd"
  drv close 10 >/dev/null || bad "the kit's panel closes"
  wait "$pid" || rc=$?
  return $rc
}
report=$kd/kestrovaline-test-report.txt
if kit_run "y, the panel looked right"; then ok "run-tests.cmd ends with status 0"; else bad "run-tests.cmd: status $?"; cat "$work/kit.out"; fi
for line in "Kestrovaline $version test report" "kv_unit_tests: passed" "kv_integration_tests: passed" \
  "panel: closed, exit code 0" "person: y, the panel looked right" "Result: every test passed"; do
  grep -qxF "$line" <(tr -d '\r' <"$report") && ok "report: $line" || bad "the report lacks '$line'"
done
grep -qx '\[  PASSED  \] [1-9][0-9]* tests\?\.' <(tr -d '\r' <"$report") || bad "no gtest summary in the report"
# The kit's own files broken: the tests that read them fail, and the report and status say so.
rm "$kd/pages/$(ls "$kd/pages" | head -n 1)" "$kd/kv_fake_tool.exe"
: >"$kd/vectors/rfc.json"
rc=0
kit_run "n" || rc=$?
check "with broken files run-tests.cmd ends with status" "$rc" 1
report_text=$(tr -d '\r' <"$report")
for line in "kv_unit_tests: FAILED, exit code 1" "kv_integration_tests: passed" "Result: SOME TESTS FAILED"; do
  grep -qxF "$line" <<<"$report_text" && ok "report: $line" || bad "the report lacks '$line'"
done
for t in Pages.EveryFileOfTheFolderIsEmbeddedByteForByte ToolHostWin.CapturesOutputAndExitCode X25519.Rfc7748SingleAndAliceBob; do
  grep -q "^\[  FAILED  \] $t" <<<"$report_text" && ok "the report names $t as failed" || bad "the report does not name $t"
done
unset GTEST_FILTER

# The Debian package: lintian's errors and warnings fail the test (its information lines are shown).
deb=$out/$debname
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" >"$work/lintian.out" 2>&1 &&
  ok "lintian: no errors or warnings" || bad "lintian"
grep -v "running with root privileges" "$work/lintian.out" | sed 's/^/# lintian: /' || true
check "the package's name and version" "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" \
  "Package: kestrovaline-relay Version: $version "
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | tr '\n' ' ')
check "the package's files" "$contents" "./lib/systemd/system/kestrovaline-relay.service ./usr/bin/kestrovaline-relay ./usr/share/doc/kestrovaline-relay/changelog.gz ./usr/share/doc/kestrovaline-relay/copyright ./usr/share/man/man1/kestrovaline-relay.1.gz "
check "every entry root's, none group- or other-writable" \
  "$(dpkg-deb -c "$deb" | awk '$2 != "root/root" || substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w"')" ""
kib=$(dpkg-deb -f "$deb" Installed-Size)
[ "${kib:-0}" -ge $(($(stat -c %s "$out/kestrovaline-relay") / 1024)) ] && [ "$kib" -lt 1024 ] &&
  ok "Installed-Size: $kib KiB" || bad "Installed-Size '$kib'"
# Every option of the relay is in its manual page.
man=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/man/man1/kestrovaline-relay.1.gz | zcat | sed 's/\\-/-/g')
missing=
for opt in $("$out/kestrovaline-relay" --help | grep -oE -- '--[a-z-]+' | sort -u); do
  grep -qF -- "$opt" <<<"$man" || missing+="$opt "
done
check "the manual page names every option of --help" "$missing" ""
if dpkg-query -W kestrovaline-relay >/dev/null 2>&1; then
  bad "kestrovaline-relay is installed already; not touching it"
  exit 1
fi
installed=1
dpkg -i "$deb" >"$work/dpkg.out" 2>&1 && ok "the package installs" || { bad "dpkg -i"; cat "$work/dpkg.out"; }
getent passwd kestrovaline-relay >/dev/null && ok "it made the system user" || bad "no system user"
uid=$(id -u kestrovaline-relay)
# Again over itself: its scripts run with the user there already.
dpkg -i "$deb" >"$work/dpkg.out" 2>&1 && ok "the package installs again over itself" || { bad "dpkg -i again"; cat "$work/dpkg.out"; }
check "the same one system user and group" "$(getent passwd kestrovaline-relay | cut -d: -f3) $(getent group kestrovaline-relay | wc -l)" "$uid 1"
check "the system user's login shell" "$(getent passwd kestrovaline-relay | cut -d: -f7)" /usr/sbin/nologin
unit=/lib/systemd/system/kestrovaline-relay.service
grep -qx "User=kestrovaline-relay" "$unit" && grep -qx "ExecStart=/usr/bin/kestrovaline-relay --listen 0.0.0.0:44487" "$unit" &&
  ok "the unit runs /usr/bin/kestrovaline-relay as that user" || bad "the unit: $(cat "$unit")"
if systemd-analyze --version >/dev/null 2>&1; then
  systemd-analyze verify "$unit" >"$work/analyze.out" 2>&1 && ok "systemd-analyze verify passes on the unit" ||
    { bad "systemd-analyze verify"; cat "$work/analyze.out"; }
else
  echo "# no systemd-analyze here: the unit is not verified"
fi
running=
for p in /proc/[0-9]*; do [ "$(readlink "$p/exe" 2>/dev/null)" = /usr/bin/kestrovaline-relay ] && running=${p#/proc/}; done
[ -z "$running" ] && ok "nothing was started by the install" || bad "a relay runs after the install (pid $running)"
if [ -d /run/systemd/system ]; then
  check "the service is not enabled" "$(systemctl is-enabled kestrovaline-relay.service 2>/dev/null || true)" disabled
fi
# The installed relay, as its user, in this test's namespace: a connection is counted.
ip netns exec "$ns" runuser -u kestrovaline-relay -- /usr/bin/kestrovaline-relay --listen 127.0.0.1:44487 \
  --metrics 127.0.0.1:9100 >"$work/relay.out" 2>&1 &
relay_pid=$!
for _ in $(seq 1 50); do ip netns exec "$ns" ss -Htln | grep -q 127.0.0.1:9100 && break; sleep 0.1; done
ip netns exec "$ns" bash -c 'exec 3<>/dev/tcp/127.0.0.1/44487' && ok "the installed relay accepts on 127.0.0.1:44487" ||
  bad "the installed relay does not accept"
accepted=
for _ in $(seq 1 20); do
  accepted=$(ip netns exec "$ns" curl -s http://127.0.0.1:9100/metrics | sed -n 's/^kestrovaline_relay_connections_accepted_total //p')
  [ "$accepted" = 1 ] && break
  sleep 0.1
done
check "and counts that connection" "$accepted" 1
kill "$relay_pid"
wait "$relay_pid" 2>/dev/null || true
dpkg --purge kestrovaline-relay >"$work/dpkg.out" 2>&1 && ok "the package purges" || { bad "dpkg --purge"; cat "$work/dpkg.out"; }
installed=
[ ! -e /usr/bin/kestrovaline-relay ] && [ ! -e "$unit" ] && ok "binary and unit are gone" || bad "files left after the purge"
getent passwd kestrovaline-relay >/dev/null && bad "the system user is left" || ok "the system user is gone"
rm -rf "$out"
echo "release: $fails failed"
[ "$fails" -eq 0 ]
