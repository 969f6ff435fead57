#!/bin/sh
# Makes the Debian package of a build and checks it with lintian, Debian's
# own package checker: any error fails, warnings are shown.  Skipped (status
# 77) where lintian is not installed: scripts/install-deps --checks adds it.
# Usage: lintian_test.sh BUILD-DIR
set -eu
build=$1
command -v lintian >/dev/null 2>&1 || {
  echo "lintian is not installed"
  exit 77
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G DEB -B "$scratch" >/dev/null)
set -- "$scratch"/*.deb
report=$(lintian --info "$1" 2>&1) || true
echo "$report"
if echo "$report" | grep -q '^E: '; then
  echo "FAIL: lintian reports errors on $(basename "$1")"
  exit 1
fi
echo "lintian: no error on $(basename "$1")"
