#!/usr/bin/env bash
# galleryscout's search and pages on catalogs of 100,000 and 1,000,000 assets against
# sqlite3 running the same selection and order, one core each (taskset), in one run.
# Needs BENCH_BIN (the build's bin folder). SEARCH_ASSETS overrides the sizes.
set -euo pipefail
bin=${BENCH_BIN:?BENCH_BIN must name the bin folder}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/galleryscout-search.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Years are read in UTC, as the sqlite3 side's bounds are written.
# shellcheck disable=SC2086
TZ=UTC taskset -c "${BENCH_CORE:-0}" "$bin/galleryscout_search_bench" "$bin" "$scratch" \
  ${SEARCH_ASSETS:-100000 1000000}
