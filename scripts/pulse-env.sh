#!/bin/sh
# A private PulseAudio daemon with null sinks: the sound tests run against it, and it lets
# the program be tried on a machine without a sound card.
#
#   pulse-env.sh start DIR [NAME[:RATE[:CHANNELS]] ...]   start; print the environment
#   pulse-env.sh env DIR                                   print the environment again
#   pulse-env.sh stop DIR                                  stop the daemon
#
# Sinks default to twincw_in:48000 and twincw_out:48000. The environment is printed as
# `export VAR='value'` lines, for eval. It points PulseAudio clients at the daemon and ALSA
# (through which PortAudio reaches PulseAudio) at DIR/home/.asoundrc alone, instead of the
# system's ALSA configuration, so that nothing but the daemon's devices is probed. It offers
# for every sink NAME the devices
#   NAME           plays into the sink
#   NAME_monitor   records what the sink plays (its monitor source)
# and one device that is listed but cannot be opened, twincw_broken (a source that does not
# exist). The daemon never spawns again by itself: a killed daemon stays gone. A daemon that
# has had no client for a minute ends by itself, so a test that dies leaves nothing running.
# Needs: pulseaudio, pulseaudio-utils (pactl), libasound2-plugins (ALSA's pulse plugin).
set -eu

usage() {
    echo "usage: $0 start DIR [NAME[:RATE[:CHANNELS]] ...] | env DIR | stop DIR" >&2
    exit 2
}

[ $# -ge 2 ] || usage
command=$1
dir=$2
shift 2

print_env() {
    echo "export XDG_RUNTIME_DIR='$dir/run'"
    echo "export HOME='$dir/home'"
    echo "export PULSE_SERVER='unix:$dir/run/pulse/native'"
    echo "export PULSE_CLIENTCONFIG='$dir/client.conf'"
    echo "export PULSE_RUNTIME_PATH='$dir/run/pulse'"
    echo "export ALSA_CONFIG_PATH='$dir/home/.asoundrc'"
}

case $command in
start)
    command -v pulseaudio >/dev/null 2>&1 || { echo "pulseaudio is not installed" >&2; exit 1; }
    mkdir -p "$dir/run/pulse" "$dir/home"
    chmod 700 "$dir/run" "$dir/run/pulse"
    dir=$(cd "$dir" && pwd)
    [ $# -gt 0 ] || set -- twincw_in:48000 twincw_out:48000
    {
        echo "load-module module-native-protocol-unix socket=$dir/run/pulse/native auth-anonymous=1"
        for sink_def in "$@"; do
            name=${sink_def%%:*}
            rest=${sink_def#"$name"}
            rate=48000
            channels=2
            if [ -n "$rest" ]; then
                rest=${rest#:}
                rate=${rest%%:*}
                case $rest in *:*) channels=${rest#*:} ;; esac
            fi
            echo "load-module module-null-sink sink_name=$name rate=$rate channels=$channels sink_properties=device.description=$name"
        done
    } >"$dir/default.pa"
    {
        echo "autospawn = no"
        echo "default-server = unix:$dir/run/pulse/native"
    } >"$dir/client.conf"
    {
        echo "pcm.!default { type pulse }"
        echo "ctl.!default { type pulse }"
        for sink_def in "$@"; do
            name=${sink_def%%:*}
            echo "pcm.$name { type pulse device \"$name\" hint { show on description \"$name\" } }"
            echo "pcm.${name}_monitor { type pulse device \"$name.monitor\" hint { show on description \"$name monitor\" } }"
        done
        echo "pcm.twincw_broken { type pulse device \"twincw_no_such_source\" }"
    } >"$dir/home/.asoundrc"
    eval "$(print_env)"
    # --daemonize=yes returns once the daemon is ready (or has failed).
    pulseaudio -n -F "$dir/default.pa" --daemonize=yes --use-pid-file=yes --system=no \
        --exit-idle-time=60 --realtime=no --high-priority=no --disallow-exit=no \
        --log-target="file:$dir/pulse.log" || {
        echo "pulseaudio did not start; see $dir/pulse.log" >&2
        exit 1
    }
    pactl info >/dev/null 2>&1 || { echo "pulseaudio started but does not answer" >&2; exit 1; }
    print_env
    ;;
env)
    dir=$(cd "$dir" && pwd)
    print_env
    ;;
stop)
    [ -d "$dir" ] || exit 0
    dir=$(cd "$dir" && pwd)
    pidfile=$dir/run/pulse/pid
    [ -f "$pidfile" ] || exit 0
    pid=$(cat "$pidfile")
    if kill "$pid" 2>/dev/null; then
        i=0
        while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do
            sleep 0.1
            i=$((i + 1))
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
    ;;
*)
    usage
    ;;
esac
