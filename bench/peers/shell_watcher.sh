#!/bin/sh
# A peer of the monitor, as a user would script it: every event that `inotifywait -m -r` reports
# in the directories given printed as a line, and the family list of `fc-list : family | sort`
# compared every five seconds, a line printed when it differs.
#
#     shell_watcher.sh DIR...
#
# It prints "ready" once the watches are established.
families() { fc-list : family | sort; }

(
  last=$(families)
  while sleep 5; do
    now=$(families)
    [ "$now" = "$last" ] || echo "families changed"
    last=$now
  done
) &

# inotifywait refuses a path that does not exist.
for dir; do
  shift
  [ -e "$dir" ] && set -- "$@" "$dir"
done
exec inotifywait -m -r -e create,close_write,moved_to,moved_from,delete,attrib \
  --format '%w%f %e' "$@" 2>&1 | while IFS= read -r line; do
  case $line in
    "Watches established.") echo ready ;;
    "Setting up watches."*) ;;
    *) echo "$line" ;;
  esac
done
