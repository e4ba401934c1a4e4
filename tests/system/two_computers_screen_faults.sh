#!/usr/bin/env bash
# The fault script with each fault during a remote-desktop session in control mode, under Wine
# (the quick set; --all for every fault).
KV_RUNNER=wine KV_SCREEN=1 exec bash "$(dirname "$0")/two_computers_faults.sh" "$@"
