#!/usr/bin/env bash
# Installs the CycloneDX validator that validate.js uses, as package-lock.json
# pins it, unless it is there already.
set -euo pipefail
cd "$(dirname "$0")"
command -v npm >/dev/null || { echo "npm is missing (scripts/setup.sh installs it)" >&2; exit 1; }
lock=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ "$(cat node_modules/.installed-from 2>/dev/null)" = "$lock" ]; then
  exit 0
fi
npm ci --no-audit --no-fund --omit=optional --loglevel=error >&2
echo "$lock" >node_modules/.installed-from
