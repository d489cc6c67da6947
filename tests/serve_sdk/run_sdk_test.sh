#!/usr/bin/env bash
# Installs the pinned OpenFeature packages with npm into a scratch directory and
# runs sdk_test.cjs against the built binary. Exits 77 (skipped) only when npm
# cannot reach its registry.
set -euo pipefail
binary=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/package.json" "$here/package-lock.json" "$here/sdk_test.cjs" "$work/"
cache=${ZZ_NPM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zozidaruva-npm}
if ! (cd "$work" && npm ci --no-audit --no-fund --cache "$cache" >"$work/npm.log" 2>&1); then
  if ! npm ping --cache "$cache" >/dev/null 2>&1; then
    echo "sdk test skipped: npm cannot reach its registry"
    exit 77
  fi
  cat "$work/npm.log" >&2
  exit 1
fi
mkdir -p "$work/state"
cd "$work" && node sdk_test.cjs "$binary" "$work/state"
