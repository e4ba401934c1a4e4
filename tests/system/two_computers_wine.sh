#!/usr/bin/env bash
# The two-computer test with the Windows program and host under Wine.
KV_RUNNER=wine exec bash "$(dirname "$0")/two_computers.sh"
