#!/usr/bin/env bash
# tools/release.sh end to end (root: a network namespace for the panel, and the Debian package is
# installed on this machine and purged again). A throwaway code-signing certificate is made here
# (a CA and a signer whose key has a password); nothing of it outlives the test.
#   unsigned: said so, and no signature to verify; half the signing settings: refused
#   signed: SHA256SUMS holds, `osslsigncode verify` passes against the CA, fails on a copy with one
#   byte changed and against another CA; the password is in no output; the signed exe is the
#   project's version as a file, starts under Wine (panel, its title, --pair-local); the names of
#   the folder and the package carry the same version; the package installs its user and unit
#   without starting anything, the unit passes `systemd-analyze verify`, the installed relay
#   answers, and a purge removes binary, unit and user.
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

# Unsigned, and refused settings.
env -u KV_SIGN_CERT -u KV_SIGN_KEY -u KV_SIGN_KEY_PASS_FILE "$top/tools/release.sh" "$work/unsigned" >"$work/unsigned.out" 2>&1 ||
  { bad "an unsigned release"; cat "$work/unsigned.out"; exit 1; }
grep -q "kestrovaline.exe is NOT signed" "$work/unsigned.out" && ok "without settings it says the exe is not signed" ||
  bad "no word of the missing signature"
verify "$k/Kestrovaline throwaway CA.pem" "$work/unsigned/kestrovaline.exe" && bad "an unsigned exe verifies" ||
  ok "the unsigned exe has no signature to verify"
for setting in KV_SIGN_CERT="$k/signer.pem" KV_SIGN_KEY="$k/signer.key" "KV_SIGN_CERT=$k/signer.pem KV_SIGN_KEY=$work/none"; do
  # shellcheck disable=SC2086
  if env $setting "$top/tools/release.sh" "$work/refused" >"$work/refused.out" 2>&1; then
    bad "release with only $setting"
  else
    ok "refused: $(tail -n 1 "$work/refused.out")"
  fi
done

# Signed, into the default folder.
KV_SIGN_CERT=$k/signer.pem KV_SIGN_KEY=$k/signer.key KV_SIGN_KEY_PASS_FILE=$k/pass \
  "$top/tools/release.sh" >"$work/signed.out" 2>"$work/signed.err" || { bad "a signed release"; cat "$work/signed.err"; exit 1; }
out=$(tail -n 1 "$work/signed.out")
check "the folder is named by the project's version" "$out" "build/release/kestrovaline-$version"
out=$top/$out
grep -qF "$password" "$work/signed.out" "$work/signed.err" && bad "the key's password is in the output" ||
  ok "the key's password is in no output"
debname=kestrovaline-relay_${version}_$(dpkg --print-architecture).deb
check "the folder's files" "$(cd "$out" && ls | tr '\n' ' ')" \
  "SHA256SUMS haproxy-README.md haproxy.cfg kestrovaline-relay kestrovaline-relay.service $debname kestrovaline.exe "
check "SHA256SUMS names every other file" "$(cut -d' ' -f3 "$out/SHA256SUMS" | sort | tr '\n' ' ')" \
  "$(cd "$out" && ls | grep -vx SHA256SUMS | sort | tr '\n' ' ')"
(cd "$out" && sha256sum -c --quiet SHA256SUMS) && ok "sha256sum -c accepts SHA256SUMS" || bad "sha256sum -c"
check "the relay is the build's" "$(sha256sum <"$out/kestrovaline-relay")" "$(sha256sum <"$top/build/native/relay/kestrovaline-relay")"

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

# The signed exe under Wine: its panel, its title, and --pair-local to it.
ip netns exec "$ns" wine "$exe" >/dev/null 2>&1 &
drv find 30 >/dev/null && ok "the signed exe's panel appears" || bad "no panel from the signed exe"
case "$(drv window)" in *"Kestrovaline   ·   Windows $version"*) ok "its title carries version $version" ;;
  *) bad "title: $(drv window)" ;; esac
invite=$(printf 'DIRECT\n' | ip netns exec "$ns" wine "$exe" --pair-local | tr -d '\r')
case "$invite" in KV1-10.231.7.1:*) ok "--pair-local of the signed exe gets a direct invite from its panel" ;;
  *) bad "--pair-local: '$invite'" ;; esac
drv close 10 >/dev/null || bad "the panel closes"

# The Debian package.
deb=$out/$debname
check "the package's name and version" "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" \
  "Package: kestrovaline-relay Version: $version "
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | tr '\n' ' ')
check "the package's files" "$contents" "./lib/systemd/system/kestrovaline-relay.service ./usr/bin/kestrovaline-relay "
if dpkg-query -W kestrovaline-relay >/dev/null 2>&1; then
  bad "kestrovaline-relay is installed already; not touching it"
  exit 1
fi
installed=1
dpkg -i "$deb" >"$work/dpkg.out" 2>&1 && ok "the package installs" || { bad "dpkg -i"; cat "$work/dpkg.out"; }
getent passwd kestrovaline-relay >/dev/null && ok "it made the system user" || bad "no system user"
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
