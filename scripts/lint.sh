#!/usr/bin/env bash
# The checks CI runs besides the builds and tests:
#   the house format (scripts/format.sh --check)
# Fails on the first check that fails, with what to do about it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --lint
bash scripts/format.sh --check
