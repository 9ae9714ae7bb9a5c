#!/bin/sh
# Runs a command with a private session bus and an unlocked keyring (the
# desktop's Secret Service) in a scratch home, removed afterwards.
scratch=$(mktemp -d) || exit 1
mkdir -m 700 "$scratch/run"
HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/share" XDG_CONFIG_HOME="$scratch/config" \
    dbus-run-session -- sh -c 'echo pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "$@"' \
    sh "$@"
status=$?
rm -rf "$scratch"
exit $status
