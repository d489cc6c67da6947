#!/usr/bin/env bash
# The tree's shape, checked: every include names its library (only a header in
# the including file's own folder may be named bare), and every source file of
# the product opens its first namespace under the one root, zz.
set -uo pipefail
cd "$1"
status=0

# Bare includes only: each must name a file in the including file's folder.
while IFS=: read -r file name; do
  if [ ! -e "$(dirname "$file")/$name" ]; then
    echo "$file: #include \"$name\" does not name its library"
    status=1
  fi
done < <(find apps libs tests bench fuzz -name node_modules -prune -o \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 |
         xargs -0 grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]*"' |
         sed -E 's/^([^:]*):.*"([^"]*)".*/\1:\2/')

# The first named namespace each product file opens.
while IFS=: read -r file first; do
  if [[ "$first" != "namespace zz::"* ]]; then
    echo "$file: first namespace is not under zz: $first"
    status=1
  fi
done < <(find apps/cli/*/include apps/cli/*/src libs/*/include libs/*/src \( -name '*.cpp' -o -name '*.hpp' \) -print0 |
         xargs -0 grep -H -m1 -E '^namespace [A-Za-z_]')

exit $status
