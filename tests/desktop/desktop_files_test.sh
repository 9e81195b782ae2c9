#!/usr/bin/env bash
# The files that tie the program into the desktop: the menu entry (desktop-file-validate),
# the software centre's entry (appstreamcli) and the project file type (update-mime-database
# must map *.mvprj to it, and the menu entry must open that type with a file).
set -euo pipefail
data_dir=$1
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
for tool in desktop-file-validate appstreamcli update-mime-database; do
  command -v "$tool" >/dev/null || skip "$tool is missing (Debian packages desktop-file-utils, appstream, shared-mime-info)"
done
desktop-file-validate "$data_dir/marivell.desktop" || fail "the desktop file is invalid"
grep -qx 'Exec=marivell %f' "$data_dir/marivell.desktop" || fail "the menu entry does not pass the file"
grep -qx 'MimeType=application/x-marivell-project;' "$data_dir/marivell.desktop" || fail "the menu entry names no project type"
appstreamcli validate --no-net "$data_dir/io.github.marivell.Marivell.metainfo.xml" || fail "the metainfo file is invalid"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/mime/packages"
cp "$data_dir/marivell-mime.xml" "$work/mime/packages/marivell.xml"
update-mime-database "$work/mime" || fail "update-mime-database refused the type"
grep -q 'application/x-marivell-project:\*\.mvprj' "$work/mime/globs2" || fail "*.mvprj does not map to the project type"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$data_dir/copyright" ||
  fail "the copyright file is not in Debian's format"
echo "desktop files valid"
