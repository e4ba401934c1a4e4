#!/usr/bin/env bash
# The Windows program as a file: a GUI-subsystem PE32+ that needs no DLL beside it, with its
# manifest (per-monitor DPI awareness v2, common controls 6, asInvoker) and a version resource of
# the project's version. Then, because it is a GUI program now, the console modes: --pair-local
# from `wine cmd /c` (piped) and typed in a console (a terminal), and the MCP servers over the
# pipes of the official SDK client (tests/system/mcp_sdk.sh runs that suite against this exe).
# `exe_format.sh FILE --file-only` checks another copy of the exe as a file (the signed release).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
exe=${1:-$top/build/windows/kestrovaline.exe}
version=$(sed -nE 's/^project\(kestrovaline VERSION ([0-9.]+).*/\1/p' "$top/CMakeLists.txt")

python3 - "$exe" "$version" <<'PY'
import struct, sys, xml.etree.ElementTree as ET

path, version = sys.argv[1], sys.argv[2]
data = open(path, "rb").read()
fails = 0
def check(what, ok, detail=""):
    global fails
    print(("ok - " if ok else "not ok - ") + what + ("" if ok else f": {detail}"))
    fails += 0 if ok else 1

pe = struct.unpack_from("<I", data, 0x3C)[0]
assert data[pe:pe + 4] == b"PE\0\0"
sections_count, opt_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
opt = pe + 24
check("PE32+", struct.unpack_from("<H", data, opt)[0] == 0x20B)
subsystem = struct.unpack_from("<H", data, opt + 68)[0]
check("GUI subsystem (2)", subsystem == 2, subsystem)
dirs = opt + 112
sections = [struct.unpack_from("<8sIIII", data, opt + opt_size + 40 * i) for i in range(sections_count)]
def offset(rva):
    for _, vsize, va, rawsize, raw in sections:
        if va <= rva < va + max(vsize, rawsize):
            return raw + rva - va
    raise ValueError(hex(rva))

# Imports: only DLLs every Windows has.
imp_rva = struct.unpack_from("<I", data, dirs + 8)[0]
dlls, o = [], offset(imp_rva)
while True:
    name_rva = struct.unpack_from("<I", data, o + 12)[0]
    if name_rva == 0:
        break
    n = offset(name_rva)
    dlls.append(data[n:data.index(b"\0", n)].decode().lower())
    o += 20
system = {"advapi32.dll", "bcrypt.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll",
          "shell32.dll", "user32.dll", "ws2_32.dll", "ole32.dll", "comctl32.dll", "windowscodecs.dll",
          "comdlg32.dll"}
check("one static file: only system DLLs imported", set(dlls) <= system, sorted(set(dlls) - system))

# Resources: type -> id -> first language's bytes.
res_rva = struct.unpack_from("<I", data, dirs + 16)[0]
base = offset(res_rva)
def entries(o):
    named, ids = struct.unpack_from("<HH", data, o + 12)
    for i in range(named + ids):
        name, target = struct.unpack_from("<II", data, o + 16 + 8 * i)
        yield name, target
def leaf(type_id):
    for t, sub in entries(base):
        if t == type_id:
            _, lang_dir = next(entries(base + (sub & 0x7FFFFFFF)))
            _, entry = next(entries(base + (lang_dir & 0x7FFFFFFF)))
            rva, size = struct.unpack_from("<II", data, base + entry)
            return data[offset(rva):offset(rva) + size]
    return None

manifest = leaf(24)
check("a manifest resource", manifest is not None)
if manifest:
    root = ET.fromstring(manifest)
    text = {el.tag.split("}")[1]: (el.text or "").strip() for el in root.iter()}
    check("per-monitor DPI awareness v2", text.get("dpiAwareness") == "PerMonitorV2", text.get("dpiAwareness"))
    levels = [el.get("level") for el in root.iter() if el.tag.endswith("requestedExecutionLevel")]
    check("asInvoker", levels == ["asInvoker"], levels)
    cc = [el.get("version") for el in root.iter() if el.tag.endswith("assemblyIdentity")
          and el.get("name") == "Microsoft.Windows.Common-Controls"]
    check("common controls 6", cc == ["6.0.0.0"], cc)

info = leaf(16)
check("a version resource", info is not None)
if info:
    fixed = info.index(struct.pack("<I", 0xFEEF04BD))
    ms, ls = struct.unpack_from("<II", info, fixed + 8)
    got = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}"
    check("file version is the project's", got == version, got)
    for key in ("FileVersion", "ProductVersion"):
        at = info.find(key.encode("utf-16-le") + b"\0\0")
        # The value follows its key after padding to a 32-bit boundary.
        check(f"{key} string is the project's", at >= 0 and
              (version + "\0").encode("utf-16-le") in info[at:at + 2 * len(key) + 8 + 2 * len(version) + 2])
sys.exit(1 if fails else 0)
PY
[ "${2:-}" != --file-only ] || exit 0

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=${WINEPREFIX:-$top/build/wineprefix}
winexe="Z:${exe//\//\\}"
fails=0
check() { if [ "$2" = "$3" ]; then echo "ok - $1"; else echo "not ok - $1: got '$2', expected '$3'"; fails=$((fails + 1)); fi; }
# Nothing runs in this prefix's profile, so the answer is OFFLINE: what counts is that it arrives.
check "--pair-local piped inside wine cmd /c" "$(wine cmd /c "echo STOP| $winexe --pair-local")" "OFFLINE"
typed=$( (sleep 2; printf 'STOP\r'; sleep 3) | timeout 30 script -qfc "wine cmd /c '$winexe' --pair-local" /dev/null |
  tr -d '\r' | sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g' | grep -v '^STOP$' || true)
# Wine hands its console to a GUI child as well, so here this passes with or without the program
# attaching to the parent's console itself; on Windows only the attaching makes it print.
check "--pair-local typed in a console prints there" "$typed" "OFFLINE"
[ "$fails" -eq 0 ]
