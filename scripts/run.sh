#!/usr/bin/env bash
# Builds Tallyweave and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ -x build/bin/tallyweave ]; then
  exec build/bin/tallyweave "$@"
fi
# Until the window is built, count the bundled samples on the command line.
exec build/bin/tallyweave-count --lengths 2,3 build/bin/Samples/*
