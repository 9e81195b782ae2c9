#!/usr/bin/env bash
# The installed program: `staging` installs the build into a temporary prefix whose bin
# folder cannot be written, starts it (offscreen) with a temporary home and checks where
# its settings land (run as root: as an ordinary user, then as root itself, also from a
# copy under /usr/local); `package` builds the Debian package and reads its control data.
# Usage: install_test.sh staging|package <cmake> <build folder>
set -euo pipefail

mode=$1
cmake_command=$2
build_dir=$3

work=$(mktemp -d)
system_copy=
cleanup() {
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
  if [[ -n $system_copy ]]; then rm -rf "$system_copy"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

skip() {
  echo "SKIP: $*"
  exit 77
}

# Starts `program` with only the given environment, waits until `expected_file` appears
# while the program keeps running, then ends it.
run_until_settings_written() {
  local program=$1 expected_file=$2
  shift 2
  env -i PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy "$@" \
    "${run_as[@]}" "$program" >"$work/program.log" 2>&1 &
  local pid=$!
  local waited=0
  while [[ ! -s $expected_file ]]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      cat "$work/program.log" >&2
      fail "$program ended before writing $expected_file"
    fi
    ((waited < 600)) || { kill -KILL "$pid"; fail "no $expected_file after 60 s"; }
    sleep 0.1
    waited=$((waited + 1))
  done
  # Still running a moment later: the window came up after the settings save.
  sleep 1
  kill -0 "$pid" 2>/dev/null || { cat "$work/program.log" >&2; fail "$program ended after start-up"; }
  kill -TERM "$pid"
  wait "$pid" || true
}

staging() {
  prefix=$work/prefix
  "$cmake_command" --install "$build_dir" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }
  local installed
  for installed in bin/marivell share/applications/marivell.desktop \
    share/icons/hicolor/scalable/apps/marivell.svg share/icons/hicolor/256x256/apps/marivell.png \
    share/mime/packages/marivell.xml share/metainfo/io.github.marivell.Marivell.metainfo.xml \
    share/doc/marivell/copyright; do
    [[ -f $prefix/$installed ]] || fail "$installed was not installed"
  done
  [[ -x $prefix/bin/marivell ]] || fail "bin/marivell is not executable"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/marivell.desktop" || fail "the desktop file is invalid"
  fi

  # File modes do not stop the superuser: run the program as an ordinary user then.
  run_as=()
  local owner
  owner=$(id -u):$(id -g)
  if [[ $(id -u) -eq 0 ]]; then
    command -v setpriv >/dev/null || skip "running as root and setpriv is missing"
    run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    owner=65534:65534
  fi
  chmod 755 "$work"
  chmod -R a+rX "$prefix"
  chmod a-w "$prefix/bin"

  # Installed: the settings go to ~/.config/marivell/settings, created on the first save.
  mkdir "$work/home"
  chown "$owner" "$work/home"
  run_until_settings_written "$prefix/bin/marivell" "$work/home/.config/marivell/settings/app_settings.json" \
    HOME="$work/home"
  [[ ! -e $prefix/bin/settings ]] || fail "a settings folder appeared beside the installed program"

  # $XDG_CONFIG_HOME takes the place of ~/.config.
  mkdir "$work/xdg"
  chown "$owner" "$work/xdg"
  run_until_settings_written "$prefix/bin/marivell" "$work/xdg/marivell/settings/app_settings.json" \
    HOME="$work/home" XDG_CONFIG_HOME="$work/xdg"

  # A copy in a folder it may write to keeps its settings beside itself.
  mkdir "$work/portable" "$work/home2"
  cp "$prefix/bin/marivell" "$work/portable/"
  chown -R "$owner" "$work/portable" "$work/home2"
  run_until_settings_written "$work/portable/marivell" "$work/portable/settings/app_settings.json" \
    HOME="$work/home2"
  [[ ! -e $work/home2/.config/marivell ]] || fail "the portable copy wrote to the per-user folder"

  if [[ $(id -u) -eq 0 ]]; then
    as_root
  fi
}

# The superuser's own runs. Root may write anywhere, yet an installed program keeps its
# settings in root's per-user folder: the read-only bin counts as it would for any user, and
# a copy under a system prefix never writes beside itself even where root owns the folder.
# A copy in a folder root may write to without its privilege keeps its settings there.
as_root() {
  run_as=()
  mkdir "$work/root_home"
  run_until_settings_written "$prefix/bin/marivell" "$work/root_home/.config/marivell/settings/app_settings.json" \
    HOME="$work/root_home"
  [[ ! -e $prefix/bin/settings ]] || fail "root's run put a settings folder beside the installed program"

  system_copy=$(mktemp -d /usr/local/lib/marivell-install-test.XXXXXX) || fail "cannot make a folder under /usr/local/lib"
  cp "$prefix/bin/marivell" "$system_copy/"
  rm -rf "$work/root_home/.config"
  run_until_settings_written "$system_copy/marivell" "$work/root_home/.config/marivell/settings/app_settings.json" \
    HOME="$work/root_home"
  [[ ! -e $system_copy/settings ]] || fail "root's run put a settings folder beside the copy under /usr/local"

  mkdir "$work/root_portable" "$work/root_home2"
  cp "$prefix/bin/marivell" "$work/root_portable/"
  run_until_settings_written "$work/root_portable/marivell" "$work/root_portable/settings/app_settings.json" \
    HOME="$work/root_home2"
  [[ ! -e $work/root_home2/.config/marivell ]] || fail "root's portable copy wrote to the per-user folder"
}

package() {
  command -v dpkg-deb >/dev/null || skip "dpkg-deb is missing"
  command -v dpkg-shlibdeps >/dev/null || skip "dpkg-shlibdeps (dpkg-dev) is missing"
  (cd "$build_dir" && "${cmake_command%/*}/cpack" -G DEB -B "$work/package") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
  local deb
  deb=$(find "$work/package" -maxdepth 1 -name 'marivell_*.deb' | head -n 1)
  [[ -n $deb ]] || fail "no package was written"
  local depends contents
  depends=$(dpkg-deb --field "$deb" Depends)
  echo "Depends: $depends"
  local needed
  for needed in ffmpeg qt6-qpa-plugins fonts-noto-cjk libqt6widgets libqt6core libarchive libavformat; do
    [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed"
  done
  contents=$(dpkg-deb --contents "$deb")
  for needed in ./usr/bin/marivell ./usr/share/applications/marivell.desktop \
    ./usr/share/icons/hicolor/scalable/apps/marivell.svg ./usr/share/icons/hicolor/256x256/apps/marivell.png \
    ./usr/share/mime/packages/marivell.xml ./usr/share/metainfo/io.github.marivell.Marivell.metainfo.xml \
    ./usr/share/doc/marivell/copyright; do
    grep -q " $needed\$" <<<"$contents" || fail "the package lacks $needed"
  done
}

case $mode in
  staging) staging ;;
  package) package ;;
  *) fail "unknown mode $mode" ;;
esac
echo "PASS: $mode"
