#!/usr/bin/env bash
# Makes a target from the bundled sample with a known scale and angle, and
# registers it onto the sample.
set -euo pipefail
echo "The registration demo is not built yet."
exit 1
