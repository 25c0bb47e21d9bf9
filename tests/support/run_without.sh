#!/usr/bin/env bash
# Runs a Qt Test program's test functions in its own order, all but the ones
# named: CTest runs those as tests of their own, so that a label can leave
# them out.
#
#   run_without.sh PROGRAM FUNCTION...
set -euo pipefail
program=$1
shift
functions=$("$program" -functions)
keep=()
while IFS= read -r function; do
  function=${function%()}
  for apart in "$@"; do
    [[ $function == "$apart" ]] && continue 2
  done
  keep+=("$function")
done <<<"$functions"
# Named alone, the program would run every function again.
((${#keep[@]})) || { echo "run_without.sh: $program has no function but $*" >&2; exit 1; }
exec "$program" "${keep[@]}"
