#!/usr/bin/env bash
# Runs one command as an X11 client of a headless Wayland compositor, through XWayland:
#
#   wm_placement_session.sh mutter|sway COMMAND [ARGUMENT...]
#
# The compositor has one 1280x800 output and no portal: this is for window placement.
# The session runs as nobody (uid 65534: sway refuses root, and only the session's own
# user may open its XWayland display), with a private XDG_RUNTIME_DIR, HOME and TMPDIR and
# a private session bus whose configuration names no service folder, so nothing of the
# machine's own desktop is started. The command gets DISPLAY (and VIMORA_TEST_DISPLAY),
# XAUTHORITY where the compositor uses one, VIMORA_TEST_WM, WAYLAND_DISPLAY and, under
# sway, SWAYSOCK. The exit status is the command's; 125 when the session could not start.
set -euo pipefail

readonly session_uid=65534
readonly output_size=1280x800

die() {
  echo "wm_placement_session: $*" >&2
  exit 125
}

# ---- inside the session: as nobody, under the private bus ----
if [ "${1:-}" = --inside ]; then
  wm=$2
  top=$3
  rc_file=$top/rc
  log=$top/compositor.log
  cd "$top"
  : >"$top/output"
  case $wm in
    mutter)
      # mutter runs the command itself once XWayland is up, with DISPLAY, XAUTHORITY and
      # WAYLAND_DISPLAY set.
      mutter --headless --wayland --virtual-monitor "$output_size" \
        --wayland-display vimora-wm -- "$0" --client "$top" >"$log" 2>&1 &
      ;;
    sway)
      {
        echo "output HEADLESS-1 mode ${output_size}@60Hz position 0 0"
        echo "xwayland force"
        echo "exec '$0' --client '$top'"
      } >"$top/sway.conf"
      WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=1 WLR_LIBINPUT_NO_DEVICES=1 \
        WLR_RENDERER=pixman XDG_CURRENT_DESKTOP=sway \
        sway --unsupported-gpu -c "$top/sway.conf" >"$log" 2>&1 &
      ;;
    *) die "unknown compositor '$wm'" ;;
  esac
  compositor=$!
  # The command's output goes to a file of its own (the compositor's children write where
  # the compositor does), shown here as it comes.
  tail -n +1 -f --pid="$compositor" "$top/output" &
  shown=$!
  # The client writes its exit status last; the compositor may also die first.
  while [ ! -s "$rc_file" ] && kill -0 "$compositor" 2>/dev/null; do sleep 0.2; done
  kill "$compositor" 2>/dev/null || true
  wait "$compositor" 2>/dev/null || true
  wait "$shown" 2>/dev/null || true
  if [ ! -s "$rc_file" ]; then
    echo "wm_placement_session: $wm ended before the command ran; its log:" >&2
    cat "$log" >&2
    exit 125
  fi
  exit "$(cat "$rc_file")"
fi

# ---- the command, started by the compositor ----
if [ "${1:-}" = --client ]; then
  top=$2
  mapfile -d '' command <"$top/command"
  status=0
  VIMORA_TEST_DISPLAY=$DISPLAY "${command[@]}" >>"$top/output" 2>&1 || status=$?
  echo "$status" >"$top/rc.part"
  mv "$top/rc.part" "$top/rc"
  exit 0
fi

# ---- outside: as root, set the session up ----
[ $# -ge 2 ] || die "usage: $0 mutter|sway COMMAND [ARGUMENT...]"
wm=$1
shift
case $wm in
  mutter | sway) command -v "$wm" >/dev/null || die "$wm is not installed (scripts/install-deps.sh)" ;;
  *) die "unknown compositor '$wm'" ;;
esac
self=$(readlink -f "$0")
top=$(mktemp -d "${TMPDIR:-/tmp}/vimora-wm-XXXXXX")
trap 'rm -rf "$top"' EXIT
mkdir "$top/runtime" "$top/home" "$top/tmp" "$top/services"
chmod 0700 "$top/runtime" "$top/home" "$top/tmp"
printf '%s\0' "$@" >"$top/command"
cat >"$top/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$top/runtime</listen>
  <servicedir>$top/services</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

run_as=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R "$session_uid:$session_uid" "$top"
  run_as=(setpriv --reuid="$session_uid" --regid="$session_uid" --clear-groups)
fi
# The top folder must be reachable by the session's user: mktemp made it owner-only.
chmod 0711 "$top"

# Only what the command needs goes in: none of the caller's display, bus or runtime.
env_keep=(PATH="/usr/local/bin:/usr/bin:/bin" LANG="${LANG:-C.UTF-8}" HOME="$top/home"
  TMPDIR="$top/tmp" XDG_RUNTIME_DIR="$top/runtime" VIMORA_TEST_WM="$wm")
for name in QT_QPA_PLATFORM VIMORA_TEST_DATA GTEST_FILTER GTEST_OUTPUT GTEST_COLOR; do
  if [ -n "${!name:-}" ]; then env_keep+=("$name=${!name}"); fi
done

status=0
timeout -k 5 "${VIMORA_SESSION_SECONDS:-900}" \
  "${run_as[@]}" env -i "${env_keep[@]}" \
  dbus-run-session --config-file="$top/bus.conf" -- "$self" --inside "$wm" "$top" || status=$?
exit "$status"
