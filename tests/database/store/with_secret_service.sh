#!/bin/sh
# Runs a command with a private session bus and an unlocked keyring (the
# desktop's Secret Service) in a scratch home, removed afterwards. With
# ORVO_DRIVER_PROFILE naming a folder, that folder is the home and stays: a later
# run there finds the same keyring and data, as a restart does. With
# ORVO_KEYRING_LOCKED set, the keyring is started but left locked.
if [ -n "$ORVO_DRIVER_PROFILE" ]; then
    scratch=$ORVO_DRIVER_PROFILE
    mkdir -p "$scratch" || exit 1
    rm -rf "$scratch/run"
else
    scratch=$(mktemp -d) || exit 1
fi
mkdir -m 700 "$scratch/run"
HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/share" XDG_CONFIG_HOME="$scratch/config" \
    dbus-run-session -- sh -c '
        if [ -n "$ORVO_KEYRING_LOCKED" ]; then
            gnome-keyring-daemon --start --components=secrets >/dev/null || exit 1
        else
            echo pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
        fi
        exec "$@"' sh "$@"
status=$?
if [ -z "$ORVO_DRIVER_PROFILE" ]; then
    rm -rf "$scratch"
fi
exit $status
