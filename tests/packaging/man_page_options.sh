#!/usr/bin/env bash
# Keeps a manual page in step with its program: every option the program's --help lists must be
# described in the page's OPTIONS section, and every option that section names must be one the
# program has. Says which option is missing from which page.
#   man_page_options.sh PROGRAM PAGE
set -euo pipefail
program=$1
page=$2
name=$(basename "$program")
page_name=$(basename "$page")

help=$("$program" --help) || { echo "$name --help failed" >&2; exit 1; }
# The options are the lines of --help that start with two spaces and a dash or a slash
# ("  -q,--quiet", "  --rate INT", "  /ih"); their descriptions and wrapped lines are indented
# further.
mapfile -t listed < <(printf '%s\n' "$help" | sed -n 's/^  \([-/][^ ]*\).*/\1/p' | tr ',' '\n' | sort -u)
if [ ${#listed[@]} -eq 0 ]; then
  echo "$name --help lists no options; has its format changed?" >&2
  exit 1
fi

# The OPTIONS section of the page, with the roff escapes of a dash undone.
section=$(sed -n '/^\.SH OPTIONS/,/^\.SH/p' "$page" | sed 's/\\-/-/g; s/\\(hy/-/g')
if [ -z "$section" ]; then
  echo "$page_name has no OPTIONS section" >&2
  exit 1
fi

status=0
for option in "${listed[@]}"; do
  # A here-string, not a pipe: grep -q stops at the first match, and under pipefail the writer
  # cut short by it would fail the test.
  if ! grep -q -- "\(^\|[^[:alnum:]-]\)${option}\([^[:alnum:]-]\|$\)" <<<"$section"; then
    echo "$page_name: no entry for $option (listed by $name --help)" >&2
    status=1
  fi
done
mapfile -t described < <(printf '%s\n' "$section" | grep -o -- '\(^\|[^[:alnum:]-]\)--[[:alnum:]][[:alnum:]-]*' |
                         sed 's/^[^-]*//' | sort -u)
for option in "${described[@]}"; do
  if ! printf '%s\n' "${listed[@]}" | grep -x -- "$option" >/dev/null; then
    echo "$page_name: describes $option, which $name --help does not list" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "$page_name: all ${#listed[@]} options of $name --help described"
exit $status
