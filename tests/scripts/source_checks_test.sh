#!/usr/bin/env bash
# The source checks of make test's first stage, run on small trees made here, each with
# the fault it must find (or the look-alike it must let pass).
#   source_checks_test.sh SOURCE_ROOT
set -uo pipefail
src=$(cd "${1:?usage: $0 SOURCE_ROOT}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check NAME WANT_STATUS COMMAND...: runs COMMAND, keeping its output in $out.
out=""
check() {
  local name=$1 want=$2 status
  shift 2
  out=$("$@" 2>&1)
  status=$?
  if [ "$status" -ne "$want" ]; then
    echo "FAIL $name: status $status, wanted $want; output:"
    printf '%s\n' "$out" | sed 's/^/    /'
    failures=$((failures + 1))
    return 1
  fi
  return 0
}
says() { # NAME TEXT: the last output must hold TEXT
  if ! grep -qF -- "$2" <<<"$out"; then
    echo "FAIL $1: the output does not say '$2'; output:"
    printf '%s\n' "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}
never_says() { # NAME TEXT
  if grep -qF -- "$2" <<<"$out"; then
    echo "FAIL $1: the output says '$2'; output:"
    printf '%s\n' "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

# ---- include directions ----

# A tree with every folder of the table, each holding one header with no includes.
layers_tree() {
  local root=$work/$1 layer
  rm -rf "$root"
  for layer in app ui cli preview widgets settings engine capture imaging platform; do
    mkdir -p "$root/src/$layer"
    echo '#pragma once' >"$root/src/$layer/base.h"
  done
  echo "$root"
}
layers() { check "$1" "$2" "$src/scripts/check-layers.sh" "$3"; }

t=$(layers_tree down)
cat >"$t/src/ui/a.cpp" <<'EOF'
#include "ui/base.h"
#include "capture/base.h"
#include "version.h"
#include <QtCore/QString>
#include <sys/stat.h>
EOF
printf '#include "ui/base.h"\n#include "engine/base.h"\n' >"$t/src/app/a.cpp"
printf '#include "imaging/base.h"\n' >"$t/src/widgets/a.h"
printf '#include "settings/base.h"\n#include "platform/base.h"\n' >"$t/src/cli/a.cpp"
# Commented out, an include is no include.
printf '// #include "app/base.h"\n/* #include "ui/base.h" */\n' >"$t/src/platform/a.cpp"
layers "layers: includes that point down, also through the table, pass" 0 "$t"

t=$(layers_tree up)
printf '#pragma once\n#include "engine/base.h"\n' >"$t/src/imaging/up.h"
if layers "layers: an include upwards fails" 1 "$t"; then
  says "layers: the upward include is named with its line" "src/imaging/up.h:2: imaging includes engine/"
fi

t=$(layers_tree sideways)
printf '#include "ui/base.h"\n' >"$t/src/cli/side.cpp"
printf '#include "settings/base.h"\n' >"$t/src/engine/side.cpp"
printf '#include "ui/base.h"\n' >"$t/src/preview/up.cpp"
if layers "layers: includes sideways fail" 1 "$t"; then
  says "layers: cli into ui is named" "src/cli/side.cpp:1: cli includes ui/"
  says "layers: engine into settings is named" "src/engine/side.cpp:1: engine includes settings/"
  says "layers: preview into ui is named" "src/preview/up.cpp:1: preview includes ui/"
  says "layers: the faults are counted" "3 include(s)"
fi

t=$(layers_tree spelling)
printf '  #  include <app/base.h>\n' >"$t/src/ui/spaced.h"
mkdir -p "$t/src/capture/portal"
printf '#include "engine/base.h"\n' >"$t/src/capture/portal/deep.cpp"
if layers "layers: spaced, angled and nested includes are read too" 1 "$t"; then
  says "layers: the spaced include is named" "src/ui/spaced.h:1: ui includes app/"
  says "layers: the nested file is named" "src/capture/portal/deep.cpp:1: capture includes engine/"
fi

t=$(layers_tree unknown)
mkdir -p "$t/src/extra"
if layers "layers: a folder the table does not know fails" 1 "$t"; then
  says "layers: the unknown folder is named" "src/extra/"
fi

# ---- format ----

# A checkout of its own: the script, the repository's style, a git index.
format_tree() {
  local root=$work/$1
  rm -rf "$root"
  mkdir -p "$root/scripts" "$root/src/engine" "$root/tests"
  cp "$src/scripts/check-format.sh" "$root/scripts/"
  cp "$src/.clang-format" "$root/"
  printf 'int Good(int a) {\n  return a + 1;\n}\n' >"$root/src/engine/good.cpp"
  printf 'int  Bad( int a ){return a+1;}\n' >"$root/src/engine/bad.cpp"
  printf '#pragma once\n\nint Good(int a);\n' >"$root/src/engine/good.h"
  echo "$root"
}
in_git() {
  git -C "$1" init -q && git -C "$1" add -A &&
    git -C "$1" -c user.name=t -c user.email=t@t commit -qm fixture
}

t=$(format_tree tracked)
in_git "$t"
before=$(sha256sum "$t/src/engine/bad.cpp")
if check "format: a tracked file off the style fails" 1 "$t/scripts/check-format.sh"; then
  says "format: the file off the style is named" "src/engine/bad.cpp"
  never_says "format: a file in style is not named" "good.cpp"
  never_says "format: a header in style is not named" "good.h"
  says "format: the count is of the files checked" "1 of 3 files"
fi
if [ "$(sha256sum "$t/src/engine/bad.cpp")" != "$before" ]; then
  echo "FAIL format: the check changed the file it judged"
  failures=$((failures + 1))
fi

t=$(format_tree untracked)
rm "$t/src/engine/bad.cpp"
in_git "$t"
printf 'int  Stray( ){return 0;}\n' >"$t/src/engine/stray.cpp"
check "format: an untracked file is not judged" 0 "$t/scripts/check-format.sh"

t=$(format_tree deleted)
in_git "$t"
rm "$t/src/engine/bad.cpp"
check "format: a tracked file deleted from the work tree is skipped" 0 "$t/scripts/check-format.sh"

t=$(format_tree named)
in_git "$t"
if check "format: named files are judged from the caller's folder" 1 \
  bash -c 'cd "$1/src" && "$1/scripts/check-format.sh" engine/good.cpp engine/bad.cpp' _ "$t"; then
  says "format: the named file off the style is named" "engine/bad.cpp"
fi
check "format: a named file in style passes" 0 "$t/scripts/check-format.sh" "$t/src/engine/good.cpp"

t=$(format_tree archive)
if check "format: without a git index the source folders are read" 1 "$t/scripts/check-format.sh"; then
  says "format: the file off the style is named without git" "src/engine/bad.cpp"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the source checks find what they must"
