#!/bin/sh
# Checks the Debian package in PACKAGE-DIR (made by install_test.sh) with
# lintian, Debian's own package checker: any error or warning fails.  Skipped (status 77) where lintian is not installed:
# scripts/install-deps --checks adds it.
# Usage: lintian_test.sh PACKAGE-DIR
set -eu
package=$1
command -v lintian >/dev/null 2>&1 || {
  echo "lintian is not installed"
  exit 77
}
set -- "$package"/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || {
  echo "FAIL: expected one package in $package, got: $*"
  exit 1
}
report=$(lintian --info "$1" 2>&1) || true
echo "$report"
if echo "$report" | grep -q '^[EW]: '; then
  echo "FAIL: lintian reports errors or warnings on $(basename "$1")"
  exit 1
fi
echo "lintian: no error or warning on $(basename "$1")"
