#!/usr/bin/env python3
"""The layering check against a copy of the tree: the tree as it stands passes, and each planted
include against src/layers.txt makes it fail, naming the file and line."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(TOP, 'tools', 'check-layers.py')

# (file to plant in, line planted, a word the failure names)
PLANTED = [
    ('src/screen/input.cpp', '#include "diagnostics/diagnostics.h"', 'floor 4'),   # same floor
    ('src/diagnostics/spooler.cpp', '#include "screen/screen.h"', 'floor 4'),      # and back
    ('src/diagnostics/spooler.cpp', '#include "requests/requests.h"', 'floor 5'),  # the requests sit above
    ('src/requests/requests.cpp', '#include "peer/peer.h"', 'floor 5'),            # and below the session
    ('src/desk/desk.h', '#include "screen/screen.h"', 'floor 3'),                   # the seam, upwards
    ('src/base/error.cpp', '#include "app/gui.h"', 'floor 1'),
    ('src/peer/peer.cpp', '#include "state/app_state.h"', 'floor 6'),
    ('src/desktop/panel_model.cpp', '#include "web/bridge.h"', 'floor 8'),          # faces side by side
    ('src/mcp/peer_tools.cpp', '#include "peer/peer.h"', 'may include only'),     # lower, yet barred
    ('src/web/bridge.cpp', '#include "../app/gui.h"', 'relative include'),
    ('src/web/bridge.cpp', '#include "gui.h"', 'without its folder'),
    ('src/web/bridge.cpp', '#include "nowhere/thing.h"', 'no floor'),
    ('src/web/bridge.cpp', '  #  include <app/gui.h>', 'floor 9'),              # spaced, angle brackets
    ('src/screen/screen.cpp', '#include <windows.h>', 'outside a _win file'),
    ('src/screen/screen.cpp', '#include "base/handle_win.h"', 'Windows-only header'),
    ('relay/relay.cpp', '#include "crypto/noise.h"', 'may include only'),
    ('relay/load/clients.cpp', '#include "channel/channel.h"', 'may include only'),
    ('relay/relay.cpp', '#include <crypto/noise.h>', 'may include only'),      # angle brackets, apart
    ('src/web/bridge.cpp', '#include KV_GUI_HEADER', 'through a macro'),
    ('src/web/bridge.cpp', '/* the panel */ #include "app/gui.h"', 'floor 9'),   # after a comment
    ('src/web/bridge.cpp', '#include /* the panel */ "app/gui.h"', 'floor 9'),
    ('src/web/bridge.cpp', '#include \\\n  "app/gui.h"', 'floor 9'),              # split with a backslash
    ('src/web/bridge.cpp', '#inc\\\nlude "app/gui.h"', 'floor 9'),
    ('src/peer/steps.inc', '#include "state/app_state.h"', 'floor 6'),            # an included file
    ('src/screen/screen.cpp', '#include <winuser.h>', 'outside a _win file'),
    ('src/screen/screen.cpp', '#include <WinBase.h>', 'outside a _win file'),
]
# What is no include stays unflagged: one commented out, one in a raw string, and one in a block
# comment that opens after a digit separator (not a character literal).
NOT_INCLUDES = [
    '// #include "app/gui.h"',
    '/*\n#include "app/gui.h"\n*/',
    'const char* r = R"x(\n#include "app/gui.h"\n)x";',
    'int n = 10\'000; /* \'\n#include "app/gui.h"\n*/',
]


def run_check(root):
    return subprocess.run([sys.executable, CHECK, '--root', root], capture_output=True, text=True)


class LayeringCheck(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix='kv-layers-')
        self.addCleanup(shutil.rmtree, self.root)
        for part in ('src', 'relay'):
            shutil.copytree(os.path.join(TOP, part), os.path.join(self.root, part))

    def plant(self, rel, line):
        """Puts `line` first in the copy of `rel` (made when there is none); returns the call that
        puts the file back."""
        path = os.path.join(self.root, rel)
        existed = os.path.exists(path)
        text = ''
        if existed:
            with open(path, encoding='utf-8') as f:
                text = f.read()
        with open(path, 'w', encoding='utf-8') as f:
            f.write(line + '\n' + text)

        def restore():
            if not existed:
                os.remove(path)
                return
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
        return restore

    def test_tree_as_it_stands_passes(self):
        r = run_check(self.root)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_each_planted_include_fails(self):
        for rel, line, why in PLANTED:
            with self.subTest(rel=rel, line=line):
                restore = self.plant(rel, line)
                r = run_check(self.root)
                restore()
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertEqual(len(r.stdout.splitlines()), 1, r.stdout)  # the planted line alone
                self.assertIn(f'{rel}:1: ', r.stdout)
                self.assertIn(why, r.stdout)

    def test_what_is_no_include_passes(self):
        for text in NOT_INCLUDES:
            with self.subTest(text=text):
                restore = self.plant('src/web/bridge.cpp', text)
                r = run_check(self.root)
                restore()
                self.assertEqual(r.returncode, 0, r.stdout)

    def test_a_folder_without_a_floor_fails(self):
        os.mkdir(os.path.join(self.root, 'src', 'newpart'))
        with open(os.path.join(self.root, 'src', 'newpart', 'thing.h'), 'w') as f:
            f.write('#pragma once\n')
        r = run_check(self.root)
        self.assertEqual(r.returncode, 1)
        self.assertIn('src/newpart/: a folder without a floor', r.stdout)

    def test_a_broken_layers_file_stops_the_check(self):
        with open(os.path.join(self.root, 'src', 'layers.txt'), 'a') as f:
            f.write('floor base\n')  # base on two floors
        r = run_check(self.root)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn('two floors', r.stderr)


if __name__ == '__main__':
    unittest.main()
