#!/bin/sh
# Runs a command twice over one scratch home: first with an unlocked keyring
# (ORVO_LOCKED_KEYRING_PHASE=store), then in a new session whose keyring starts
# locked and has no display for its unlock prompt (ORVO_LOCKED_KEYRING_PHASE=locked),
# as a desktop whose login did not unlock the keyring.
here=$(cd "$(dirname "$0")" && pwd)
profile=$(mktemp -d) || exit 1
ORVO_DRIVER_PROFILE=$profile ORVO_LOCKED_KEYRING_PHASE=store "$here/with_secret_service.sh" "$@"
status=$?
if [ $status -eq 0 ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY ORVO_DRIVER_PROFILE="$profile" ORVO_LOCKED_KEYRING_PHASE=locked \
        ORVO_KEYRING_LOCKED=1 "$here/with_secret_service.sh" "$@"
    status=$?
fi
rm -rf "$profile"
exit $status
