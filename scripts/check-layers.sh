#!/usr/bin/env bash
# Checks that includes between the folders of src/ point down the layers only.
#   scripts/check-layers.sh [SOURCE_ROOT]     (default: this checkout)
# Reads every #include "layer/..." (or <layer/...>) of the .h and .cpp files under
# src/<layer>/ and fails, naming file and line, on one that reaches a layer its own may
# not use: upwards, sideways, or into a folder the table below does not know.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)

# Each layer and the layers right below it; what those use may be used too.
declare -A below=(
  [app]="ui platform"
  [ui]="preview engine platform"
  [preview]="widgets platform"
  [widgets]="settings platform"
  [settings]="imaging platform"
  [cli]="engine settings platform"
  [engine]="capture platform"
  [capture]="imaging platform"
  [imaging]="platform"
  [platform]=""
)

# reach[layer]: every layer under it, following the table down to the bottom.
declare -A reach=()
reach_of() {
  local layer=$1 out="" next
  for next in ${below[$layer]}; do
    out+=" $next $(reach_of "$next")"
  done
  echo "$out"
}
for layer in "${!below[@]}"; do
  reach[$layer]=" $(reach_of "$layer" | tr -s ' ' | xargs) "
done

if [ ! -d "$root/src" ]; then
  echo "check-layers: $root/src is not a folder" >&2
  exit 2
fi

# An include of one of our folders: #include "engine/x.h" (or <engine/x.h>), from the line start.
include_re='[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([A-Za-z0-9_]+)/'
faults=0
checked=0
for dir in "$root"/src/*/; do
  layer=$(basename "$dir")
  if [ -z "${below[$layer]+set}" ]; then
    echo "check-layers: src/$layer/ has no place in the table of scripts/check-layers.sh" >&2
    faults=$((faults + 1))
    continue
  fi
  while IFS= read -r -d '' file; do
    checked=$((checked + 1))
    rel=${file#"$root"/}
    while IFS=: read -r line target; do
      [ "$target" = "$layer" ] && continue
      if [ -n "${below[$target]+set}" ] && [[ "${reach[$layer]}" == *" $target "* ]]; then
        continue
      fi
      if [ -n "${below[$target]+set}" ]; then
        echo "$rel:$line: $layer includes $target/, which is not below it" >&2
        faults=$((faults + 1))
      elif [ -d "$root/src/$target" ]; then
        echo "$rel:$line: $layer includes $target/, a folder with no place in the table" >&2
        faults=$((faults + 1))
      fi
    done < <(grep -nE "^$include_re" "$file" | sed -E "s,^([0-9]+):$include_re.*,\\1:\\2,")
  done < <(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done

if [ "$faults" -ne 0 ]; then
  echo "check-layers: $faults include(s) against the layers (table in scripts/check-layers.sh)" >&2
  exit 1
fi
echo "check-layers: the includes of $checked files point down the layers"
