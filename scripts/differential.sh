#!/usr/bin/env bash
# Applies generated schema files both through 01_Quarmet and one statement
# per text through a plain client, on the same throwaway MariaDB, and fails
# on the first file whose final state or failure differs. The test command
# runs a few of them; this runs as many as asked.
#
#   scripts/differential.sh             # 500 files from seed 1
#   scripts/differential.sh 2000 7      # 2000 files from seed 7
# A failing file is named by its seed and number; the same two arguments
# (and -k 'seed S file N' through pytest) bring it back.
set -euo pipefail
cd "$(dirname "$0")/.."
count="${1:-500}"
seed="${2:-1}"
scripts/setup.sh
scripts/build.sh >/dev/null
exec /usr/bin/python3 -m pytest -q -x -p no:cacheprovider tests/e2e/test_schema_differential.py \
  -k test_generated_file --bin-dir build --differential-files "$count" --differential-seed "$seed"
