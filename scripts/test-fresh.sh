#!/bin/bash
# Runs the README's test command the way a new machine does: in a fresh
# minbase Debian 12 root that has nothing but Debian's sources, on a clone of
# the committed tree, so that a missing install step or a test that leans on
# something this machine happens to have fails here first.
#   bash scripts/test-fresh.sh
# Environment: MIRROR (default: the Debian mirror in /etc/apt/sources.list*),
# KEEP_ROOT=1 keeps the root, JOBS (2), SHARE_CCACHE=1 lends the root this
# machine's compiler cache (the same results, sooner). The package test (SENDORA_TEST_DEB)
# is left out inside the root: it bootstraps a root of its own, which
# scripts/test.sh on this machine already does.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/debian-root.sh

phase "fresh Debian 12 root"
make_debian_root root
# A Debian 12 machine has the updates and security sources too.
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  if [ -f "$f" ] && grep -q 'debian\.org\|debian-security' "$f"; then $SUDO cp "$f" "$root$f"; fi
done
$SUDO cp /etc/resolv.conf /etc/hosts "$root/etc/"
# A chroot is not a booted machine: packages must not start their daemons
# here (the tests start their own servers on free ports).
printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$root/usr/sbin/policy-rc.d" >/dev/null
$SUDO chmod 755 "$root/usr/sbin/policy-rc.d"
mount_in_root sysfs /sys
mount_in_root --rbind /dev /dev

cache_env=()
if [ "${SHARE_CCACHE:-0}" = 1 ]; then
  mount_in_root --rbind /ccache "$(ccache -k cache_dir)"
  cache_env=(CCACHE_DIR=/ccache CCACHE_BASEDIR=/src CCACHE_NOHASHDIR=1)
fi

phase "clone of $(git rev-parse --short HEAD)"
$SUDO git clone -q "$PWD" "$root/src"

phase "bash scripts/test.sh"
in_root /usr/bin/env HOME=/root JOBS="${JOBS:-2}" SENDORA_TEST_DEB=0 "${cache_env[@]}" \
  bash -c 'cd /src && bash scripts/test.sh'

phase "done"
