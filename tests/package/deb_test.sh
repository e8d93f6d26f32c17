#!/usr/bin/env bash
# deb_test.sh DEB SOURCE_DIR: installs the Debian package into a scratch root
# (dpkg -x, no root needed), checks what it holds (the copyright file among
# it), and runs its korvate over a copy of the bundled sample: the report must
# be the stored one.
set -euo pipefail

deb=$1
src=$2
fail() {
  echo "deb_test: $*" >&2
  exit 1
}

[[ $(basename "$deb") =~ ^korvate_[0-9]+\.[0-9]+\.[0-9]+_amd64\.deb$ ]] ||
  fail "unexpected package file name $(basename "$deb")"
[[ $(dpkg-deb -f "$deb" Package) == korvate ]] || fail "package name is not korvate"
version=$(dpkg-deb -f "$deb" Version)
[[ $(dpkg-deb -f "$deb" Architecture) == amd64 ]] || fail "architecture is not amd64"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no dependency on libc6"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg -x "$deb" "$work/root"

for f in usr/bin/korvate usr/share/man/man1/korvate.1 usr/share/doc/korvate/README.md \
  usr/share/doc/korvate/copyright; do
  [[ -f $work/root/$f ]] || fail "the package lacks /$f"
done
[[ -x $work/root/usr/bin/korvate ]] || fail "/usr/bin/korvate is not executable"
cmp -s "$work/root/usr/share/doc/korvate/README.md" "$src/README.md" ||
  fail "the packaged README differs from README.md"
# The copyright file as Debian wants it: plain text, readable by all, in the
# machine-readable format, holding LICENSE's copyright line and every line of
# its permission text (indented, an empty line as ".").
copyright=$work/root/usr/share/doc/korvate/copyright
[[ $(stat -c %a "$copyright") == 644 ]] || fail "/usr/share/doc/korvate/copyright is not mode 644"
head -n 1 "$copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in Debian's machine-readable format"
holder=$(sed -n 's/^Copyright (c) //p' "$src/LICENSE")
grep -qx "Copyright: $holder" "$copyright" || fail "the copyright file does not name $holder"
grep -qx 'License: Expat' "$copyright" || fail "the copyright file does not name the licence"
sed -n '/^Permission is hereby granted/,$p' "$src/LICENSE" | sed 's/^$/./; s/^/ /' |
  cmp -s - <(sed -n '/^ Permission is hereby granted/,$p' "$copyright") ||
  fail "the copyright file's licence text differs from LICENSE"
if command -v man >/dev/null && ! man -l "$work/root/usr/share/man/man1/korvate.1" >/dev/null 2>&1; then
  fail "the manual page does not format"
fi

mkdir "$work/run"
cp "$src"/examples/SAMPLE.DBF "$src"/examples/SAMPLE.DBT "$work/run/"
status=0
(cd "$work/run" && "$work/root/usr/bin/korvate" SAMPLE >stdout 2>stderr) || status=$?
((status == 0)) || fail "korvate SAMPLE ended with status $status"
head -n 1 "$work/run/stdout" | grep -q "^KORVATE v$version " ||
  fail "the banner does not show version $version: $(head -n 1 "$work/run/stdout")"
tail -n +2 "$work/run/stdout" | cmp -s - "$src/tests/e2e/golden/sample.stdout" ||
  fail "the sample report differs from tests/e2e/golden/sample.stdout"
cmp -s "$work/run/stderr" "$src/tests/e2e/golden/sample.stderr" ||
  fail "standard error differs from tests/e2e/golden/sample.stderr"
echo "deb_test: $(basename "$deb") installs a working korvate $version"
