#!/usr/bin/env bash
# Checks that the C++ files follow the repository's .clang-format, changing nothing.
#   scripts/check-format.sh [FILE...]     (default: every tracked .h and .cpp file)
# Fails naming each file that clang-format would change; `clang-format -i FILE` mends one.
# CLANG_FORMAT picks the program (default clang-format). Another major version of
# clang-format can lay out the same code differently: the set-up installs Debian's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${CLANG_FORMAT:-clang-format}
if ! command -v "$tool" >/dev/null; then
  echo "check-format: $tool is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

# Named files are taken as given; the default list is named from the checkout's root.
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  cd "$root"
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git -C "$root" ls-files -- '*.h' '*.cpp')
  else
    # An unpacked source archive has no git index: the same folders by name.
    mapfile -t files < <(find src tests bench -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
  fi
fi

bad=()
checked=0
for f in "${files[@]}"; do
  # A file deleted in the work tree but still in the index is not ours to judge.
  [ -f "$f" ] || continue
  checked=$((checked + 1))
  if ! "$tool" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
    bad+=("$f")
  fi
done

if [ ${#bad[@]} -ne 0 ]; then
  echo "check-format: ${#bad[@]} of $checked files differ from .clang-format" \
    "($("$tool" --version | head -n1)):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  echo "check-format: clang-format -i FILE rewrites one in place" >&2
  exit 1
fi
echo "check-format: $checked files follow .clang-format"
