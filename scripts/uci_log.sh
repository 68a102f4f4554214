#!/usr/bin/env bash
# A UCI engine whose output is also appended to a log, so that what a match
# manager does not report (the tablebase hits) can be counted afterwards.
#
#   scripts/uci_log.sh LOG ENGINE [ARGS...]     run ENGINE, its output also in LOG.PID
#                                               (one file per engine process, so that
#                                               games played side by side do not mix)
#   scripts/uci_log.sh --tbhits LOG...          per LOG: searches of all its LOG.* files,
#                                               and the tbhits of each search's last
#                                               "info" line, summed
set -euo pipefail

if [[ "${1:-}" == "--tbhits" ]]; then
  shift
  for log in "$@"; do
    files=("$log".*)
    [[ -e "${files[0]}" ]] || { echo "$log: no $log.* files" >&2; exit 1; }
    awk -v name="$log" '
      FNR == 1 { last = 0 }
      /^info / { for (i = 1; i < NF; i++) if ($i == "tbhits") last = $(i + 1) }
      /^bestmove/ { searches++; sum += last; if (last > 0) hit++; last = 0 }
      END { printf "%s: %d searches, %d with tablebase hits, %d tbhits (%.1f per search)\n",
                   name, searches, hit, sum, searches ? sum / searches : 0 }' "${files[@]}"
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
exec > >(tee -a "$log.$$")
exec "$@"
