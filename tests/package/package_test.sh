#!/usr/bin/env bash
# Builds the package with CPack into a scratch directory, checks what it holds
# and what it depends on, unpacks it into a scratch root and runs that copy:
# --version, `completion bash` (loaded by bash -n) and the manual page through
# `man -l`. Arguments: the build directory and the project version.
set -euo pipefail
build=$1
version=$2

for tool in cpack dpkg-deb dpkg-shlibdeps dpkg file man gzip; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack"
fi
deb="$work/out/zozidaruva_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb: $(ls "$work/out")"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/zozidaruva ./usr/share/man/man1/zozidaruva.1.gz \
  ./usr/share/bash-completion/completions/zozidaruva ./usr/share/zsh/vendor-completions/_zozidaruva \
  ./usr/share/fish/vendor_completions.d/zozidaruva.fish ./usr/share/doc/zozidaruva/README.md \
  ./usr/share/doc/zozidaruva/doc/manual.md ./usr/share/doc/zozidaruva/doc/developing.md; do
  grep -qx -- "$path" <<<"$contents" || fail "the package lacks $path"
done

# Depends lists the libraries the program links, as dpkg-shlibdeps found them,
# and the HTTP client library it loads when it first makes a request.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libsodium libcurl4; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
cd "$work"
program="$root/usr/bin/zozidaruva"
[ "$("$program" --version)" = "zozidaruva $version" ] || fail "--version: $("$program" --version)"
"$program" completion bash >"$work/completion.bash"
bash -n "$work/completion.bash" || fail "the bash completion does not load"
cmp -s "$work/completion.bash" "$root/usr/share/bash-completion/completions/zozidaruva" ||
  fail "the installed bash completion is not what the program prints"

page=$(MANWIDTH=100 man -P cat -l "$root/usr/share/man/man1/zozidaruva.1.gz" 2>"$work/man.err") ||
  fail "man -l: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man -l warned: $(cat "$work/man.err")"
for text in "zozidaruva - Vellari experiment and feature-flag platform" "GLOBAL OPTIONS" \
  "zozidaruva experiment create" "--experiment UUID" "zozidaruva completion" "USAGE" "SEE ALSO"; do
  grep -qF -- "$text" <<<"$page" || fail "the manual page lacks \"$text\""
done
# Nothing was left beside the runs: no state file was created.
[ ! -e "$work/vellari.state.json" ] || fail "a state file was created"
echo "package $deb: contents, Depends ($depends), --version, completion and manual page checked"
