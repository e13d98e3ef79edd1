#!/bin/sh
# run-test-entry.sh CACHE PROGRAM [ARGUMENT...]
# Runs one test entry with a cache folder of its own (entries run side by side, and one trimming
# a shared audio cache removed files another had just fetched), then removes the folder: a
# suite's worth of fetched and rendered loops is gigabytes. A failed entry's folder is kept.
cache=$1
shift
rm -rf "$cache"
mkdir -p "$cache"
XDG_CACHE_HOME=$cache "$@"
status=$?
if [ "$status" -eq 0 ]; then
  rm -rf "$cache"
fi
exit "$status"
