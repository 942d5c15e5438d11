#!/bin/bash
# installed_layout.sh <build dir> <run-gui-test.sh>
# Installs the build into a scratch prefix and checks what a desktop and a
# user meet there: every file in its place, the desktop entry, the AppStream
# file and the manual pages valid, and the installed program finding its
# resources under <prefix>/share/sendora.
set -euo pipefail
build=$1
run_gui=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/usr
fail() {
  echo "install.layout: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }

expected=(bin/sendora bin/sendora-data bin/sendora-gatewayd
  share/sendora/Resources.dat share/sendora/Help/en/index.htm share/sendora/Help/de/index.htm
  share/applications/sendora.desktop share/icons/hicolor/scalable/apps/sendora.svg
  share/metainfo/example.sendora.Sendora.metainfo.xml share/doc/sendora/copyright
  lib/systemd/system/sendora-gatewayd.service)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/sendora.png")
done
for program in sendora sendora-data sendora-gatewayd; do
  expected+=("share/man/man1/$program.1.gz")
done
for f in "${expected[@]}"; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# A PNG's width and height are the big-endian words at bytes 16 and 20.
png_size() {
  local b
  read -r -a b < <(od -An -tu1 -j16 -N8 "$1")
  echo "$(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]))x$(((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7]))"
}
for size in 16 22 24 32 48 64 128 256; do
  got=$(png_size "$prefix/share/icons/hicolor/${size}x${size}/apps/sendora.png")
  [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done
grep -qx "ExecStart=$prefix/bin/sendora-gatewayd .*" "$prefix/lib/systemd/system/sendora-gatewayd.service" ||
  fail "the unit does not start $prefix/bin/sendora-gatewayd"

desktop-file-validate "$prefix/share/applications/sendora.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$prefix"/share/metainfo/*.metainfo.xml >"$scratch/appstream.log" 2>&1 ||
  { cat "$scratch/appstream.log" >&2; fail "AppStream file"; }
for page in "$prefix"/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

# A user of the installed program: no Resources.dat beside the executable.
# Without its resources the program stops at a message box, hence the limit.
export HOME=$scratch/home
unset XDG_DATA_HOME XDG_CONFIG_HOME SENDORA_ADDRESSBOOK
mkdir -p "$HOME"
bash "$run_gui" timeout 60 "$prefix/bin/sendora" lang 1031 exit ||
  fail "the installed sendora failed with lang 1031 exit"
settings=$HOME/.local/share/sendora/Settings.dat
shown=$("$prefix/bin/sendora-data" show "$settings") || fail "sendora-data show $settings"
grep -q '<language>2</language>' <<<"$shown" || fail "$settings does not hold German (2)"
# Read whole: grep -q leaving early would break the pipe of a long text.
usage=$("$prefix/bin/sendora-gatewayd" --help) && grep -q '^Usage: sendora-gatewayd' <<<"$usage" ||
  fail "sendora-gatewayd --help"
echo "install.layout: ${#expected[@]} files in place under $prefix; the installed programs ran"
