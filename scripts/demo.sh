#!/usr/bin/env bash
# Installs the dependencies, builds the library and both tools (the README's
# emulator section works after it), and runs the main job end to end:
# `velmorin demo` (the projector emulator on 127.0.0.1, a private PulseAudio
# virtual speaker playing generated music, the library streaming it).
# Extra arguments go to `velmorin demo` (e.g. --seconds 8 --out my.wav).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target velmorin-cli velmorin velmorin-projector
exec build/tools/cli/velmorin demo "$@"
