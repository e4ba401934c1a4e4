#!/usr/bin/env bash
# The fault script with the Windows program and host under Wine (the quick set; --all for every fault).
KV_RUNNER=wine exec bash "$(dirname "$0")/two_computers_faults.sh" "$@"
