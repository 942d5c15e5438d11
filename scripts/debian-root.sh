# Sourced by the scripts that try Sendora in a fresh Debian 12 root:
#   debian_mirror            the bookworm mirror to bootstrap from
#   make_debian_root VAR     bootstraps a minbase root, mounts /proc in it,
#                            sets VAR to its path and removes it on exit
#                            (KEEP_ROOT=1 keeps it)
#   in_root CMD...           runs CMD in the root with a clean environment
#   phase TEXT               says which step begins, with the seconds so far
# debootstrap and chroot need root: run as root or with sudo.
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

started=$SECONDS
phase() { echo "== $1 ($((SECONDS - started)) s)"; }

# The URI of the first source that serves bookworm itself (not -updates or
# -security), in the one-line or the deb822 form.
configured_mirror() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" { sub(/\[[^]]*\][ \t]*/, ""); if ($3 == "bookworm") { print $2; exit } }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
         { uri = ""; deb = 0; suite = 0
           for (i = 1; i <= NF; i++) {
             if ($i ~ /^Types:.*(^|[ \t])deb([ \t]|$)/) deb = 1
             if ($i ~ /^URIs:/) { split($i, u, /[ \t]+/); uri = u[2] }
             if ($i ~ /^Suites:/ && $i ~ /[ \t]bookworm([ \t]|$)/) suite = 1
           }
           if (deb && suite && uri != "") { print uri; exit } }' "$f"
  done
}

debian_mirror() {
  local mirror=${MIRROR:-$(configured_mirror | head -n 1)}
  if [ -z "$mirror" ]; then
    echo "No Debian bookworm mirror in /etc/apt/sources.list*; set MIRROR" >&2
    return 1
  fi
  echo "$mirror"
}

debian_root_mounts=()
debian_root=""

cleanup_debian_root() {
  local m
  for ((m = ${#debian_root_mounts[@]} - 1; m >= 0; m--)); do
    if mountpoint -q "${debian_root_mounts[m]}"; then $SUDO umount -R -l "${debian_root_mounts[m]}"; fi
  done
  [ -n "$debian_root" ] || return 0
  if [ "${KEEP_ROOT:-0}" = 1 ]; then
    echo "The Debian root stays in $debian_root"
  elif ! findmnt -rn -o TARGET | grep -q "^$debian_root/"; then
    $SUDO rm -rf --one-file-system "$debian_root"
  else
    echo "Something is still mounted under $debian_root; it was left in place" >&2
  fi
}

# mount_in_root TYPE PATH: a file system of TYPE on PATH in the root;
# mount_in_root --rbind PATH FOLDER: FOLDER with what is mounted under it.
mount_in_root() {
  local target=$debian_root$2
  $SUDO mkdir -p "$target"
  if [ "$1" = --rbind ]; then
    $SUDO mount --rbind "$3" "$target"
  else
    $SUDO mount -t "$1" "$1" "$target"
  fi
  debian_root_mounts+=("$target")
}

make_debian_root() {
  local mirror
  mirror=$(debian_mirror)
  debian_root=$(mktemp -d /var/tmp/sendora-deb.XXXXXX)
  chmod 755 "$debian_root"
  trap cleanup_debian_root EXIT
  $SUDO debootstrap --variant=minbase bookworm "$debian_root" "$mirror" \
    >"$debian_root.debootstrap.log" 2>&1 || {
    cat "$debian_root.debootstrap.log" >&2
    return 1
  }
  rm -f "$debian_root.debootstrap.log"
  mount_in_root proc /proc
  printf -v "$1" '%s' "$debian_root"
}

in_root() { $SUDO chroot "$debian_root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
