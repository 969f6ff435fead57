#!/bin/sh
# Installs a build into a scratch prefix and makes its Debian package, then
# checks that both hold the program, its manual page gzipped, the
# package's changelog and copyright, and the runner: quorvel-bench, its
# modules, its own programs, its manual page and the guide's pages; and
# that the runner installed in the prefix runs from / with no clone
# beside it.  The package is left in PACKAGE-DIR, alone there, for the
# tests that check it further.
# Usage: install_test.sh SOURCE-DIR BUILD-DIR PACKAGE-DIR
set -eu
source=$1
build=$2
package=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/Quorvel" ] || fail "no bin/Quorvel under the prefix"
page=$prefix/share/man/man1/Quorvel.1.gz
[ -f "$page" ] || fail "no share/man/man1/Quorvel.1.gz under the prefix"
gzip -dc "$page" | cmp -s - "$source/docs/Quorvel.1" ||
  fail "Quorvel.1.gz is not the manual page"
if command -v man >/dev/null 2>&1; then
  found=$(MANPATH=$prefix/share/man man -w Quorvel) || fail "man finds no page"
  [ "$found" = "$page" ] || fail "man Quorvel finds $found"
fi
usage=$("$prefix/bin/Quorvel") || fail "the installed program failed"
[ "$usage" = "Usage:  Quorvel <number-of-iterations>" ] ||
  fail "the installed program printed: $usage"
for path in bin/quorvel-bench share/quorvel/run.py \
    share/quorvel/runner/place.py libexec/quorvel/yield_probe \
    libexec/quorvel/null_call libexec/quorvel/reference_yield \
    libexec/quorvel/spawn libexec/quorvel/wine-run \
    share/man/man1/quorvel-bench.1.gz share/doc/quorvel/index.md; do
  [ -e "$prefix/$path" ] || fail "no $path under the prefix"
done
page=$prefix/share/man/man1/quorvel-bench.1.gz
said=$(gzip -dc "$page" | groff -man -ww -z 2>&1) ||
  fail "quorvel-bench.1 does not render: $said"
[ -z "$said" ] || fail "quorvel-bench.1 renders with warnings: $said"
# From /, with the build and the sources out of reach: what it finds is
# its install's.
home=$scratch/home
mkdir -p "$home"
version=$(cd / && HOME=$home "$prefix/bin/quorvel-bench" --version) ||
  fail "quorvel-bench --version failed"
expected=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$version" = "quorvel-bench $expected" ] ||
  fail "quorvel-bench --version printed: $version"
(cd / && HOME=$home XDG_DATA_HOME= "$prefix/bin/quorvel-bench" --quick \
  --scenario offer.cpu0 --json "$scratch/quick.json" >/dev/null 2>&1) ||
  fail "the installed runner's quick run failed"
[ -f "$home/.local/share/quorvel/history.sqlite" ] ||
  fail "the installed runner recorded no history in the user's data folder"
grep -q '"installed": true' "$scratch/quick.json" ||
  fail "the result does not say the installed programs took it"

# A package needs a maintainer.  Where the build knows none (sources from
# a release tarball, with neither DEBFULLNAME nor DEBEMAIL set), the test
# packages a build of its own that names the test as the maintainer.
packaged=$build
maintainer=$(sed -n 's/^QUORVEL_PACKAGE_MAINTAINER:STRING=//p' \
  "$build/CMakeCache.txt")
if [ -z "$maintainer" ]; then
  echo "no package maintainer known: packaging a build of its own"
  packaged=$scratch/build
  cmake -S "$source" -B "$packaged" -DQUORVEL_BUILD_TESTS=OFF \
    "-DQUORVEL_PACKAGE_MAINTAINER=Quorvel package test <packaging@example.org>" \
    >/dev/null || fail "configuring the build to package failed"
  cmake --build "$packaged" >/dev/null || fail "the build to package failed"
fi
rm -rf "$package"
(cd "$packaged" && cpack -G DEB -B "$package" >/dev/null) ||
  fail "cpack -G DEB failed"
set -- "$package"/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one package, got: $*"
contents=$(dpkg-deb -c "$1" | awk '{print $6}')
for path in ./usr/bin/Quorvel ./usr/share/man/man1/Quorvel.1.gz \
    ./usr/share/doc/quorvel/changelog.gz ./usr/share/doc/quorvel/copyright \
    ./usr/bin/quorvel-bench ./usr/share/quorvel/run.py \
    ./usr/share/quorvel/runner/place.py ./usr/libexec/quorvel/yield_probe \
    ./usr/share/man/man1/quorvel-bench.1.gz \
    ./usr/share/doc/quorvel/index.md \
    ./usr/share/lintian/overrides/quorvel; do
  echo "$contents" | grep -qx "$path" || fail "$path not in the package:
$contents"
done
relations=$(dpkg-deb -f "$1" Depends Recommends Suggests)
for wanted in "Depends: python3" "Recommends: python3-matplotlib" \
    "python3-psycopg"; do
  echo "$relations" | grep -q "$wanted" ||
    fail "the package's relations lack $wanted: $relations"
done
echo "installed and packaged: $(basename "$1")"
