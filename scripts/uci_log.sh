#!/usr/bin/env bash
# A UCI engine whose output is also appended to a log, so that what a match
# manager does not report (the tablebase hits) can be counted afterwards.
#
#   scripts/uci_log.sh LOG ENGINE [ARGS...]     run ENGINE, appending its output to LOG
#   scripts/uci_log.sh --tbhits LOG...          per log: searches, and the tbhits of
#                                               each search's last "info" line, summed
set -euo pipefail

if [[ "${1:-}" == "--tbhits" ]]; then
  shift
  for log in "$@"; do
    awk -v name="$log" '
      /^info / { for (i = 1; i < NF; i++) if ($i == "tbhits") last = $(i + 1) }
      /^bestmove/ { searches++; sum += last; if (last > 0) hit++; last = 0 }
      END { printf "%s: %d searches, %d with tablebase hits, %d tbhits (%.1f per search)\n",
                   name, searches, hit, sum, searches ? sum / searches : 0 }' "$log"
  done
  exit 0
fi

if (($# < 2)); then
  echo "usage: $0 LOG ENGINE [ARGS...] | $0 --tbhits LOG..." >&2
  exit 2
fi
log=$1
shift
# The engine replaces this shell; tee ends when the engine's output does.
exec > >(tee -a "$log")
exec "$@"
