# shellcheck shell=bash
# A fresh Debian 12 root in a chroot, for the checks that want a machine with nothing but
# a minimal Debian on it (scripts/test-deb.sh, scripts/test-run.sh). Sourced after
# `set -euo pipefail`, with say, fail and skip defined by the caller;
#   fresh_root_open NAME    makes $chroot_dir from the cached tarball (debootstrap
#                           --variant=minbase from this machine's mirror when it is missing),
#                           with /proc, /dev and /dev/pts mounted; an EXIT trap ends what
#                           runs in it, unmounts everything and removes it
#   in_root SECONDS CMD...  runs CMD as root in it, with a clean environment
# The tarball is kept in $VIMORA_TEST_CACHE (default /var/cache/vimora-test).
fresh_root_cache=${VIMORA_TEST_CACHE:-/var/cache/vimora-test}
fresh_root_base=$fresh_root_cache/bookworm-minbase.tgz
# Pids of the caller's own processes that the EXIT trap ends first.
fresh_root_pids=()

fresh_root_mirror() {
  # This machine's Debian mirror, read from its apt sources (one-line and deb822 forms).
  local mirror
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1 == "deb" && $0 ~ / bookworm / {for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) {print $i; exit}}' || true)
  if [ -z "$mirror" ]; then
    mirror=$(for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && awk 'BEGIN {RS = ""} /Suites:[^\n]*bookworm( |\n|$)/ && /Types:[^\n]*deb( |\n|$)/ {
          if (match($0, /URIs: *[^ \n]+/)) {s = substr($0, RSTART, RLENGTH); sub(/URIs: */, "", s); print s}
        }' "$f"
    done | grep -v -- '-security' | head -n1 || true)
  fi
  echo "${mirror:-http://deb.debian.org/debian}"
}

# Every mount below the root, deepest first.
fresh_root_mounts() {
  awk -v r="$chroot_dir/" 'index($2 "/", r) == 1 {print $2}' /proc/self/mounts | sort -r
}

fresh_root_close() {
  local status=$? pid p m
  # Every step is tried, whatever the one before it answered (a process already gone).
  set +e
  for pid in "${fresh_root_pids[@]}"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
  done
  # Whatever still runs inside the root would keep its mounts busy.
  if [ -n "${chroot_dir:-}" ] && [ -d "$chroot_dir/proc" ]; then
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/root" 2>/dev/null)" = "$chroot_dir" ] && kill -KILL "${p#/proc/}" 2>/dev/null
    done
    for m in $(fresh_root_mounts); do
      umount "$m" 2>/dev/null || umount -l "$m" || true
    done
  fi
  # Never a removal through a mount that is still there: /dev is the host's.
  if [ -n "${fresh_root_work:-}" ]; then
    if [ -z "$(fresh_root_mounts)" ]; then
      rm -rf --one-file-system "$fresh_root_work"
    else
      echo "mounts left under $chroot_dir; not removed" >&2
    fi
  fi
  exit "$status"
}

fresh_root_open() {
  local name=$1 mirror host fresh
  [ "$(id -u)" -eq 0 ] || skip "debootstrap and chroot need root, and this runs as $(id -un)"
  command -v debootstrap >/dev/null || skip "debootstrap is not installed (scripts/install-deps.sh --deb)"
  mirror=$(fresh_root_mirror)
  host=$(echo "$mirror" | sed -E 's#^[a-z]+://([^/:]+).*#\1#')
  if ! timeout 20 bash -c 'exec 3<>/dev/tcp/"$1"/80' _ "$host" 2>/dev/null; then
    skip "the mirror $mirror cannot be reached (no network)"
  fi

  fresh_root_work=$(mktemp -d "/var/tmp/vimora-$name.XXXXXX")
  chroot_dir=$fresh_root_work/root
  trap fresh_root_close EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT

  if [ ! -s "$fresh_root_base" ]; then
    say "making a fresh Debian 12 root (debootstrap --variant=minbase, $mirror), kept in $fresh_root_base"
    mkdir -p "$fresh_root_cache"
    fresh=$fresh_root_work/fresh
    if ! timeout -k 10 900 debootstrap --variant=minbase bookworm "$fresh" "$mirror" \
      >"$fresh_root_work/debootstrap.log" 2>&1; then
      tail -20 "$fresh_root_work/debootstrap.log" >&2
      fail "debootstrap failed (above)"
      exit 1
    fi
    tar -C "$fresh" --numeric-owner -czf "$fresh_root_base.new" .
    mv "$fresh_root_base.new" "$fresh_root_base"
    rm -rf --one-file-system "$fresh"
  fi
  mkdir -p "$chroot_dir"
  tar -C "$chroot_dir" --numeric-owner -xzf "$fresh_root_base"

  # The same package sources as this machine's Debian ones: the release, its updates and
  # its security fixes.
  printf 'deb %s bookworm main\ndeb %s bookworm-updates main\n' "$mirror" "$mirror" \
    >"$chroot_dir/etc/apt/sources.list"
  if grep -rqs 'debian-security' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "deb ${mirror%/debian}/debian-security bookworm-security main" >>"$chroot_dir/etc/apt/sources.list"
  fi
  cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
  mount -t proc proc "$chroot_dir/proc"
  # Private, so that the pty file system mounted on it never reaches the host's /dev.
  mount --bind /dev "$chroot_dir/dev"
  mount --make-private "$chroot_dir/dev"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$chroot_dir/dev/pts"
  mkdir -p "$chroot_dir/tmp/.X11-unix"
}

# In the background, waited for: a signal to the script is then taken at once, and its
# trap ends what runs in the root, instead of waiting for it to end by itself.
in_root() {
  local seconds=$1 pid
  shift
  timeout -k 10 "$seconds" chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@" &
  pid=$!
  wait "$pid"
}
