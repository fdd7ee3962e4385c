#!/bin/sh
# Stand-in for the installation's check script: logs its name and each argument
# on a line of its own, so that tests see exactly what it was given.
if [ -n "$WLN_TOOLS_LOG" ]; then
  { echo "wln_check.sh"; for a in "$@"; do printf '<%s>\n' "$a"; done; } >> "$WLN_TOOLS_LOG"
fi
exit 0
