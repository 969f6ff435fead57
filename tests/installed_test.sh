#!/bin/sh
# The Debian package installed on this machine, and its runner run as a
# user runs it, from /, with no build and no sources in reach: as a user
# without privileges, whose history goes to $XDG_DATA_HOME, and as root.
# It installs the package and a user of its own, and removes both.  CI
# runs it; it needs root, and skips (status 77) without.
# Usage: installed_test.sh PACKAGE.deb
set -eu
deb=$1
[ "$(id -u)" -eq 0 ] || { echo "installed_test.sh needs root"; exit 77; }
user=quorvel-check
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
cleanup() {
  dpkg -r quorvel >/dev/null 2>&1 || true
  userdel -r "$user" >/dev/null 2>&1 || true
}
trap cleanup EXIT
cleanup
dpkg -i "$deb" >/dev/null || fail "dpkg -i $deb failed"
useradd --create-home --shell /bin/sh "$user"
home=$(getent passwd "$user" | cut -d: -f6)

as_user() {
  echo "\$ $*"
  su "$user" -s /bin/sh -c "cd / && XDG_DATA_HOME=$home/data $*" ||
    fail "as $user, from /: $*"
}
as_user quorvel-bench --version
as_user quorvel-bench --quick --json "$home/one.json"
as_user quorvel-bench --quick --json "$home/two.json"
as_user quorvel-bench compare "$home/one.json" "$home/two.json"
as_user quorvel-bench history list
as_user quorvel-bench history series
as_user quorvel-bench history publish "$home/site"
as_user quorvel-bench ab --quick --scenario offer.cpu0 --b-wrap "'nice -n 5'"
[ -f "$home/data/quorvel/history.sqlite" ] ||
  fail "no history in the user's \$XDG_DATA_HOME"
[ -f "$home/site/index.html" ] || fail "history publish made no page"
man -w quorvel-bench >/dev/null || fail "man finds no quorvel-bench page"
echo "\$ quorvel-bench --quick --no-history --scenario offer.cpu0  (as root)"
(cd / && quorvel-bench --quick --no-history --scenario offer.cpu0 \
  >/dev/null) || fail "as root, from /: the quick run failed"
echo "installed, and run from / as $user and as root: $(basename "$deb")"
