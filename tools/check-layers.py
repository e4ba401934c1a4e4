#!/usr/bin/env python3
"""Fails on an include against src/layers.txt, and on a Windows system header or a _win.h header
outside a _win file (the portable code never sees one). Reads the tree only; no build needed.
Includes are read as the preprocessor reads them: lines joined at a backslash, comments gone,
in every source and included file (.h, .cpp, .inc, ...); an include through a macro cannot be
checked and fails.

    tools/check-layers.py [--root DIR]   # DIR defaults to the repository holding this script
"""
import argparse
import os
import re
import sys

DIRECTIVE = re.compile(r'^\s*#\s*include(?:_next)?\b\s*(.*)$')
HEADER_NAME = re.compile(r'([<"])([^>"]+)[>"]')
SOURCE_ENDINGS = ('.h', '.hh', '.hpp', '.hxx', '.inc', '.inl', '.ipp', '.c', '.cc', '.cpp', '.cxx')
# Windows system headers: only _win files (and _win_test files) include them. Every header whose
# name begins "win" or "ws2" (winuser.h, winbase.h, wingdi.h, ...) counts, and these besides.
WINDOWS_HEADERS = {
    'shellapi.h', 'bcrypt.h', 'psapi.h', 'tlhelp32.h', 'io.h', 'shlobj.h', 'shlwapi.h', 'commctrl.h',
    'commdlg.h', 'mswsock.h', 'iphlpapi.h', 'objbase.h', 'ole2.h', 'oleauto.h', 'combaseapi.h',
    'unknwn.h', 'dwmapi.h', 'shellscalingapi.h', 'userenv.h', 'dbghelp.h', 'knownfolders.h',
    'shtypes.h', 'sddl.h', 'aclapi.h', 'accctrl.h', 'lmcons.h', 'ntstatus.h', 'ntsecapi.h',
    'uxtheme.h', 'versionhelpers.h', 'process.h', 'direct.h', 'conio.h', 'wtsapi32.h', 'mmsystem.h',
    'setupapi.h', 'cfgmgr32.h', 'powrprof.h', 'icmpapi.h', 'dbt.h', 'imm.h', 'richedit.h',
}


def read_layers(path):
    floor_of, only, apart, generated = {}, {}, {}, set()
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            words = line.split('#', 1)[0].split()
            if not words:
                continue
            kind, args = words[0], words[1:]
            if kind == 'floor' and args:
                level = len(set(floor_of.values())) + 1
                for folder in args:
                    if folder in floor_of:
                        sys.exit(f'{path}:{number}: {folder} is on two floors')
                    floor_of[folder] = level
            elif kind == 'only' and len(args) >= 1:
                only[args[0]] = set(args[1:])
            elif kind == 'apart' and len(args) >= 1:
                apart[args[0]] = args[1:]
            elif kind == 'generated':
                generated.update(args)
            else:
                sys.exit(f'{path}:{number}: not understood: {line.strip()}')
    return floor_of, only, apart, generated


def is_win_file(name):
    return os.path.splitext(name)[0].endswith(('_win', '_win_test'))


def is_windows_header(header):
    name = header.replace('\\', '/').split('/')[-1].lower()
    return name in WINDOWS_HEADERS or name.startswith(('win', 'ws2'))


def platform_fault(name, header):
    if is_windows_header(header) and not is_win_file(name):
        return f'<{header}> outside a _win file'
    return None


def win_header_fault(name, target):
    if is_win_file(os.path.basename(target)) and not is_win_file(name):
        return f'"{target}": a Windows-only header outside a _win file'
    return None


def sources(top):
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.join(dirpath, name)


# What the preprocessor's reading of a file must step over: numbers (their digit separators are
# no quotes), raw strings, comments, string and character literals. \x01 stands for a line break
# that does not end a line (a backslash's, or one inside a block comment).
TOKENS = re.compile(r"""
    (?P<num>\b\d(?:[\w.]|'\w|[eEpP][+-])*)
  | (?P<raw>\b(?:u8|u|U|L)?R"(?P<delim>[^()\\\s"]{0,16})\(.*?\)(?P=delim)")
  | (?P<line>//[^\n]*)
  | (?P<block>/\*.*?\*/)
  | (?P<text>"(?:\\.|[^"\\\n])*")
  | (?P<char>'(?:\\.|[^'\\\n])*')
""", re.X | re.S)


def logical_lines(text):
    """The lines the preprocessor sees, each with the number of the line it starts on: a backslash
    and its line feed removed, each comment one blank (a block comment may join lines), literals
    kept as they are (a raw string may join lines too)."""
    text = text.replace('\r\n', '\n').replace('\\\n', '\x01')

    def blank_comment(m):
        if m.lastgroup in ('line', 'block'):
            return ' ' + '\x01' * (m.group(0).count('\n') + m.group(0).count('\x01'))
        if m.lastgroup == 'raw':  # its lines are text, not lines of the file's code
            return m.group(0).replace('\n', '\x01')
        return m.group(0)

    number = 1
    for line in TOKENS.sub(blank_comment, text).split('\n'):
        yield number, line.replace('\x01', '')
        number += 1 + line.count('\x01')


def includes(path):
    """(line, '<' or '"', header) for each include; (line, None, text) for one through a macro."""
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    for number, line in logical_lines(text):
        m = DIRECTIVE.match(line)
        if not m:
            continue
        name = HEADER_NAME.match(m.group(1))
        if name:
            yield number, name.group(1), name.group(2)
        else:
            yield number, None, m.group(1).strip()


def macro_fault(target):
    return f'#include {target}: an include through a macro cannot be checked; name the header'


def check(root):
    src = os.path.join(root, 'src')
    floor_of, only, apart, generated = read_layers(os.path.join(src, 'layers.txt'))
    faults = []
    for folder in sorted(os.listdir(src)):
        if os.path.isdir(os.path.join(src, folder)) and folder not in floor_of:
            faults.append(f'src/{folder}/: a folder without a floor in src/layers.txt')

    def fault(path, number, text):
        faults.append(f'{os.path.relpath(path, root)}:{number}: {text}')

    for path in sources(src):
        rel = os.path.relpath(path, src)
        own = rel.split(os.sep)[0]
        if own not in floor_of:
            continue  # reported above, or a file at the top of src/
        for number, quote, target in includes(path):
            if quote is None:
                fault(path, number, macro_fault(target))
                continue
            if quote == '<':
                if (why := platform_fault(os.path.basename(path), target)):
                    fault(path, number, why)
                if target.split('/')[0] not in floor_of:
                    continue
            if '..' in target.split('/'):
                fault(path, number, f'"{target}": a relative include; name the folder')
                continue
            if (why := win_header_fault(os.path.basename(path), target)):
                fault(path, number, why)
            if '/' not in target:
                if target not in generated:
                    fault(path, number, f'"{target}": an include without its folder')
                continue
            folder = target.split('/')[0]
            if folder == own:
                continue
            if folder not in floor_of:
                fault(path, number, f'"{target}": {folder}/ has no floor in src/layers.txt')
            elif own in only and folder not in only[own]:
                fault(path, number, f'"{target}": {own}/ may include only {", ".join(sorted(only[own]))}/')
            elif floor_of[folder] >= floor_of[own]:
                fault(path, number, f'"{target}": {own}/ (floor {floor_of[own]}) includes {folder}/ '
                      f'(floor {floor_of[folder]})')

    for folder, allowed in apart.items():
        top = os.path.join(root, folder)
        for path in sources(top):
            for number, quote, target in includes(path):
                if quote is None:
                    fault(path, number, macro_fault(target))
                    continue
                if quote == '<':
                    if (why := platform_fault(os.path.basename(path), target)):
                        fault(path, number, why)
                    # <crypto/noise.h> reaches the tree as surely as "crypto/noise.h" does.
                    if target.split('/')[0] not in floor_of:
                        continue
                if '..' in target.split('/'):
                    fault(path, number, f'"{target}": a relative include')
                elif '/' in target and not any(target == a or target.startswith(a + '/') for a in allowed):
                    fault(path, number, f'"{target}": {folder}/ may include only {", ".join(allowed)}')
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    faults = check(parser.parse_args().root)
    for f in faults:
        print(f)
    if faults:
        print(f'layering: {len(faults)} include(s) against src/layers.txt', file=sys.stderr)
        return 1
    print('layering: every include keeps to src/layers.txt')
    return 0


if __name__ == '__main__':
    sys.exit(main())
