#!/usr/bin/env bash
# `make run` as a newcomer meets it: the checkout (its tracked and new files) copied into a
# fresh Debian 12 root with nothing of the test stack (scripts/fresh-root.sh), and `make
# run` there, as root, with no display. It must install only what building and running
# need, build only the two programs (no tests, no benchmarks), say in a few lines what it
# does, and end with the demo's GIF where it says.
#   scripts/test-run.sh [ARTIFACTS_DIR]     (default build-run-check)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
art=$(realpath -m "${1:-$root/build-run-check}")
failed=0
say() { echo "test-run: $*"; }
fail() {
  echo "test-run: FAILED: $*" >&2
  failed=1
}
skip() {
  say "SKIPPED make run in a fresh Debian 12 root: $*"
  exit 0
}
rm -rf "$art"
mkdir -p "$art"

# shellcheck source=scripts/fresh-root.sh
. "$root/scripts/fresh-root.sh"
fresh_root_open run-test

say "the checkout into a fresh Debian 12 root ($chroot_dir/src/vimora)"
mkdir -p "$chroot_dir/src/vimora"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    (cd "$root" && tar --null --no-recursion -T - -cf -) | tar -C "$chroot_dir/src/vimora" -xf -
else
  # A tree exported without its history: all of it but the build folders.
  tar -C "$root" --exclude='./build*' -cf - . | tar -C "$chroot_dir/src/vimora" -xf -
fi
# make itself is what the README's two commands take for granted.
in_root 300 apt-get -qq update || { fail "apt-get update in the root failed"; exit 1; }
in_root 300 apt-get install -y -qq make >"$art/make-install.log" 2>&1 ||
  { fail "apt-get install make: $(tail -5 "$art/make-install.log")"; exit 1; }

say "make run (no display)"
rc=0
in_root 2400 sh -c 'cd /src/vimora && make run' >"$art/make-run.log" 2>&1 || rc=$?
sed 's/^/  | /' "$art/make-run.log"
[ "$rc" -eq 0 ] || fail "make run exited $rc"

# Short: what it installs, builds and where the GIF is; no compiler or make output.
lines=$(wc -l <"$art/make-run.log")
[ "$lines" -le 15 ] || fail "make run printed $lines lines (at most 15 wanted)"
grep -q '^Building vimora and vimora-gif in build-run' "$art/make-run.log" ||
  fail "make run did not say what it builds"

build=$chroot_dir/src/vimora/build-run
[ -x "$build/src/app/vimora" ] && [ -x "$build/src/cli/vimora-gif" ] ||
  fail "build-run holds no vimora and vimora-gif"
cache=$(cat "$build/CMakeCache.txt" 2>/dev/null || true)
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' <<<"$cache" || fail "build-run is not a Release build"
grep -qx 'VIMORA_BUILD_TESTS:BOOL=OFF' <<<"$cache" || fail "build-run builds the tests"
grep -qx 'VIMORA_BUILD_BENCH:BOOL=OFF' <<<"$cache" || fail "build-run builds the benchmarks"
[ ! -e "$build/tests" ] && [ ! -e "$build/bench" ] || fail "build-run has tests or benchmarks"

# The demo's GIF, where make run said it is.
gif=$(sed -n 's/^GIF written: //p' "$art/make-run.log" | head -n1)
if [ -z "$gif" ] || [ ! -s "$chroot_dir$gif" ]; then
  fail "make run named no GIF, or none is at '$gif'"
else
  cp "$chroot_dir$gif" "$art/demo.gif"
  info=$(giftext "$art/demo.gif" 2>&1 || true)
  [ "$(grep -c '^Image #' <<<"$info")" -ge 2 ] || fail "the demo's GIF is no animation: $info"
fi

# What the test stack would have brought, none of which running needs.
installed=$(in_root 60 dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 2>/dev/null |
  awk '$1 == "ii" {print $2}')
printf '%s\n' "$installed" >"$art/packages.txt"
for p in libgtest-dev libgmock-dev libbenchmark-dev sway mutter openbox clang-14 wine \
  xdg-desktop-portal-wlr grim; do
  grep -qx "$p" <<<"$installed" && fail "make run installed $p, which only the tests need"
done
grep -qx fonts-wqy-zenhei <<<"$installed" || fail "make run installed no CJK font"

[ "$failed" -eq 0 ] && say "passed ($(wc -l <"$art/packages.txt") packages in the root)"
exit "$failed"
