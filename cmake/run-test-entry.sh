#!/bin/sh
# run-test-entry.sh CACHE PROGRAM [ARGUMENT...]
# Runs one test entry with a cache folder of its own (entries run side by side, and one trimming
# a shared audio cache removed files another had just fetched), then removes the folder: a
# suite's worth of fetched and rendered loops is gigabytes. A failed entry's folder is kept.
# The development service's rendered loops are the one thing entries share, in a store beside
# the cache folders: they depend on nothing but their names and the service's build. The store
# grows with every loop a run touches; past 8 GB it starts again (a service whose files went
# renders them again).
# The data and settings folders are the entry's own as well: the app's local store is one SQLite
# file there, and entries side by side shared one, with all that earlier runs had left in it.
cache=$1
shift
store=$(dirname "$cache")/devservice-audio
if [ -d "$store" ] && [ "$(du -sm "$store" 2>/dev/null | cut -f1)" -gt 8192 ]; then
  rm -rf "$store"
fi
rm -rf "$cache"
mkdir -p "$cache"
MELVARON_DEVSERVICE_AUDIO_STORE=$store XDG_CACHE_HOME=$cache XDG_DATA_HOME=$cache/data XDG_CONFIG_HOME=$cache/config \
  XDG_STATE_HOME=$cache/state "$@"
status=$?
if [ "$status" -eq 0 ]; then
  rm -rf "$cache"
fi
exit "$status"
