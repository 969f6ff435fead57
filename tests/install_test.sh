#!/bin/sh
# Installs a build into a scratch prefix and makes its Debian package, then
# checks that both hold the program and its manual page.
# Usage: install_test.sh BUILD-DIR
set -eu
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
[ -x "$scratch/prefix/bin/Quorvel" ] || fail "no bin/Quorvel under the prefix"
[ -f "$scratch/prefix/share/man/man1/Quorvel.1" ] ||
  fail "no share/man/man1/Quorvel.1 under the prefix"
usage=$("$scratch/prefix/bin/Quorvel") || fail "the installed program failed"
[ "$usage" = "Usage:  Quorvel <number-of-iterations>" ] ||
  fail "the installed program printed: $usage"

(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null) ||
  fail "cpack -G DEB failed"
set -- "$scratch"/package/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one package, got: $*"
contents=$(dpkg-deb -c "$1" | awk '{print $6}')
for path in ./usr/bin/Quorvel ./usr/share/man/man1/Quorvel.1; do
  echo "$contents" | grep -qx "$path" || fail "$path not in the package:
$contents"
done
echo "installed and packaged: $(basename "$1")"
