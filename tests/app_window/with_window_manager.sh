#!/bin/sh
# Runs a command on a private virtual display with openbox managing its windows, so
# minimising, maximising and focus behave as on a desktop. Without Xvfb or openbox the
# command still runs, offscreen, told why (its tests skip). With trayer installed it
# also hosts a system tray on that display; without it the tray test is told why.
if ! command -v Xvfb >/dev/null 2>&1 || ! command -v openbox >/dev/null 2>&1; then
    ORVO_WINDOW_TESTS_SKIP="no Xvfb or openbox here (apt-get install xvfb openbox)" \
        QT_QPA_PLATFORM=offscreen exec "$@"
fi
scratch=$(mktemp -d) || exit 1
# A server that picked a display another one was still giving up can name it and then
# exit: a display counts once it answers, and a server that did not gets another try.
# (-noreset: the first client leaving, the probe, must not make the server start over.)
for attempt in 1 2 3; do
    rm -f "$scratch/display"
    Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$scratch/display" 2>"$scratch/xvfb.log" &
    xvfb=$!
    for _ in $(seq 600); do
        [ -s "$scratch/display" ] && break
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
    done
    if [ -s "$scratch/display" ] && DISPLAY=":$(cat "$scratch/display")" xprop -root >/dev/null 2>&1; then
        break
    fi
    echo "virtual display attempt $attempt did not answer: $(cat "$scratch/xvfb.log")" >&2
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    rm -f "$scratch/display"
done
if [ ! -s "$scratch/display" ]; then
    ORVO_WINDOW_TESTS_SKIP="the virtual display did not start: $(cat "$scratch/xvfb.log")" \
        QT_QPA_PLATFORM=offscreen "$@"
    status=$?
    rm -rf "$scratch"
    exit $status
fi
export DISPLAY=":$(cat "$scratch/display")"
HOME="$scratch" openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
wm=$!
# The window manager is ready once it has claimed the root window. On a loaded machine
# that can take a while; without it minimising silently does nothing, so its absence
# fails the run rather than the tests that need it.
wm_ready=
for _ in $(seq 600); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
        wm_ready=1
        break
    fi
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$wm_ready" ]; then
    echo "openbox did not take the display:" >&2
    cat "$scratch/openbox.log" "$scratch/xvfb.log" >&2
    kill "$wm" "$xvfb" 2>/dev/null
    rm -rf "$scratch"
    exit 1
fi
tray=
if command -v trayer >/dev/null 2>&1; then
    trayer --edge top --align right --widthtype request --height 32 >"$scratch/trayer.log" 2>&1 &
    tray=$!
    # Ready once its panel is mapped; the tray test also waits until Qt sees the
    # tray selection taken before it relies on the host.
    for _ in $(seq 600); do
        xwininfo -root -tree 2>/dev/null | grep -q '"panel": ("panel" "trayer")' && break
        sleep 0.1
    done
else
    export ORVO_TRAY_HOST_SKIP="no tray host here (apt-get install trayer)"
fi
QT_QPA_PLATFORM=xcb "$@"
status=$?
# What the window manager said, for a failed run.
if [ "$status" -ne 0 ]; then
    kill -0 "$wm" 2>/dev/null || echo "openbox exited during the run" >&2
    [ -s "$scratch/openbox.log" ] && sed 's/^/openbox: /' "$scratch/openbox.log" >&2
fi
kill $tray "$wm" "$xvfb" 2>/dev/null
wait $tray "$wm" "$xvfb" 2>/dev/null
rm -rf "$scratch"
exit $status
