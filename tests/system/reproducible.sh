#!/usr/bin/env bash
# The release outputs, kestrovaline.exe and kestrovaline-relay, are the same bytes when the same
# tree is built again later in another folder: the tree's files are copied into a fresh folder
# (another name, another length), only those two targets are built there, and the SHA-256 of each
# is compared with the tree's own build. Neither binary may hold either folder's path.
# Then what tools/release.sh makes of them: two releases of this commit, seconds apart, under
# umask 077 and 002, into folders of other names, give the same bytes in every file (the folder and
# the test kit beside it), with the time stamps of the commit.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
targets=(windows:kestrovaline native:kestrovaline-relay)
outputs=(windows/kestrovaline.exe native/relay/kestrovaline-relay)
"$top/tools/build.sh" "${targets[@]}" >/dev/null

other=$(mktemp -d /tmp/kv-second-build-of-the-tree.XXXXXX)
trap 'rm -rf "$other"' EXIT
mkdir "$other/tree"
if git -C "$top" rev-parse --git-dir >/dev/null 2>&1; then
  # Tracked and new files as they are in the working tree (a file deleted there stays out).
  (cd "$top" && git ls-files -z -co --exclude-standard | tar --null -T - --ignore-failed-read -cf - 2>/dev/null) |
    tar -C "$other/tree" -xf -
else
  tar -C "$top" --exclude=./build --exclude=node_modules -cf - . | tar -C "$other/tree" -xf -
fi
# The same settings as the first build's time stamp.
sde=$(sed -n 's/^KV_SOURCE_DATE_EPOCH:STRING=//p' "$top/build/windows/CMakeCache.txt")
t0=$SECONDS
(cd "$other/tree" && env ${sde:+SOURCE_DATE_EPOCH=$sde} tools/build.sh "${targets[@]}" >"$other/build.log" 2>&1) ||
  { cat "$other/build.log"; exit 1; }
echo "# second build of ${targets[*]} in $((SECONDS - t0)) s"

fails=0
for out in "${outputs[@]}"; do
  a=$(sha256sum <"$top/build/$out" | cut -d' ' -f1)
  b=$(sha256sum <"$other/tree/build/$out" | cut -d' ' -f1)
  if [ "$a" = "$b" ]; then
    echo "ok - $(basename "$out"): the same SHA-256 from both folders ($a)"
  else
    echo "not ok - $(basename "$out"): $a here, $b from the second folder"
    cmp -l "$top/build/$out" "$other/tree/build/$out" | head -n 5
    fails=$((fails + 1))
  fi
  for dir in "$top" "$other"; do
    if grep -qaF "$dir" "$top/build/$out" "$other/tree/build/$out"; then
      echo "not ok - $(basename "$out") holds the folder $dir"
      fails=$((fails + 1))
    fi
  done
done
# The PE header's checksum is the one the file's bytes give (what signing tools check and rewrite).
python3 - "$top/build/windows/kestrovaline.exe" <<'PY' || fails=$((fails + 1))
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
at = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64
stored = struct.unpack_from("<I", data, at)[0]
data[at:at + 4] = bytes(4)
total = 0
for (word,) in struct.iter_unpack("<H", bytes(data) + bytes(len(data) % 2)):
    total = (total & 0xFFFF) + (total >> 16) + word
total = (total & 0xFFFF) + (total >> 16)
total = ((total & 0xFFFF) + (total >> 16) + len(data)) & 0xFFFFFFFF
print(("ok - " if stored == total else "not ok - ") + f"the PE checksum {stored:#x} is the file's ({total:#x})")
sys.exit(0 if stored == total else 1)
PY
stamp=$(x86_64-w64-mingw32-objdump -p "$top/build/windows/kestrovaline.exe" | sed -n 's/^Time\/Date[[:space:]]*//p')
echo "# PE time stamp: $stamp"

# Two releases of this commit: all their files the same bytes, dated as the commit.
release() {  # umask folder
  (umask "$1" && env -u SOURCE_DATE_EPOCH -u KV_SIGN_CERT -u KV_SIGN_KEY -u KV_SIGN_KEY_PASS_FILE \
    KV_WINGET_URL=https://downloads.example.net/kestrovaline.exe "$top/tools/release.sh" "$2" >"$other/release.log" 2>&1) ||
    { cat "$other/release.log"; exit 1; }
}
release 077 "$other/first"
sleep 1.1  # another second on the clock
release 002 "$other/a-second-release"
a=$(cd "$other/first" && find . | LC_ALL=C sort)
b=$(cd "$other/a-second-release" && find . | LC_ALL=C sort)
if [ "$a" = "$b" ]; then
  echo "ok - both releases hold the same $(grep -c . <<<"$a") entries"
else
  echo "not ok - the releases hold other entries: $(diff <(echo "$a") <(echo "$b") | grep '^[<>]' | tr '\n' ' ')"
  fails=$((fails + 1))
fi
for f in $(cd "$other/first" && find . -type f | LC_ALL=C sort) ../first-windows-tests.zip; do
  g=$f
  [ "$f" != ../first-windows-tests.zip ] || g=../a-second-release-windows-tests.zip
  if cmp -s "$other/first/$f" "$other/a-second-release/$g"; then
    echo "ok - ${f#./}: the same bytes in both releases"
  else
    echo "not ok - ${f#./} differs between the releases"
    cmp -l "$other/first/$f" "$other/a-second-release/$g" 2>&1 | head -n 3
    fails=$((fails + 1))
  fi
done
commit=$(git -C "$top" log -1 --format=%ct)
deb=$(ls "$other/first"/*.deb)
dates=$(dpkg-deb -c "$deb" | awk '{print $4 " " $5}' | sort -u | tr '\n' ' ')
want=$(TZ=UTC0 date -d "@$commit" '+%Y-%m-%d %H:%M')
# dpkg-deb lists the times in the local zone.
want_local=$(date -d "@$commit" '+%Y-%m-%d %H:%M')
if [ "$dates" = "$want_local " ]; then echo "ok - every file of the package is dated as the commit ($want UTC)"
else echo "not ok - the package's dates: $dates (the commit: $want_local)"; fails=$((fails + 1)); fi
ar_dates=$(ar tv "$deb" | awk '{print $4, $5, $6, $7}' | sort -u | tr '\n' ' ')
echo "# the package's ar members: $ar_dates"
pe=$(x86_64-w64-mingw32-objdump -p "$other/first/kestrovaline.exe" | sed -n 's/^Time\/Date[[:space:]]*//p')
if [ "$(date -u -d "$pe" +%s 2>/dev/null)" = "$commit" ]; then echo "ok - the released exe's PE time stamp is the commit's ($pe)"
else echo "not ok - the released exe's PE time stamp: $pe (the commit: $commit)"; fails=$((fails + 1)); fi
echo "reproducible: $fails failed"
[ "$fails" -eq 0 ]
