#!/usr/bin/env bash
# The capture engine against FFmpeg's own X11 grabber, on the same display, at the same size, rate
# and length, with the same x264 settings the engine's movie writer uses, while the pointer moves
# and a scene keeps changing. For 1920x1080@60 and 3840x2160@30 it prints, for each recorder:
#   - CPU seconds (user+sys of the whole process) per recorded second,
#   - frames written against frames expected (the difference: dropped),
#   - how many "non monotonically increasing dts" warnings FFmpeg gives when it reads the movie.
#
#   bench/capture-vs-x11grab.sh [--display=:N] [--seconds=S] [--build=DIR] [--keep=DIR]
#
# --display: the X display to record (its screen must be at least 3840x2160); without it a private
#   Xvfb of 3840x2160 is started and stopped again.
# --seconds: the length of each recording (60).
# --build:   a Release tree configured with -DQF_BUILD_BENCHMARKS=ON (build/release); the engine's
#   benchmark is built there when missing.
# --keep:    where the movies are kept (a temporary folder, removed at the end, by default).
# A PulseAudio server is needed by the engine (it records system audio); when none answers, a
# private one with a null sink is started and stopped again.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
display="" seconds=60 build="$root/build/release" keep=""
for argument in "$@"; do
  case "$argument" in
    --display=*) display=${argument#*=} ;;
    --seconds=*) seconds=${argument#*=} ;;
    --build=*) build=${argument#*=} ;;
    --keep=*) keep=${argument#*=} ;;
    *) echo "usage: $0 [--display=:N] [--seconds=S] [--build=DIR] [--keep=DIR]" >&2; exit 2 ;;
  esac
done
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "--seconds must be a whole number above 0" >&2; exit 2; }

for tool in ffmpeg ffprobe ffplay xdotool xdpyinfo jq /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qf-capture-vs-x11grab-XXXXXX")
movies=${keep:-$work/movies}
mkdir -p "$movies"
started_pids=()
cleanup() {
  local status=$?
  for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "${own_pulse:-}" ]; then pulseaudio --kill >/dev/null 2>&1 || true; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The benchmark of the engine, built in the Release tree when missing.
bench="$build/bench/ScreenRecorderBench"
if [ ! -x "$bench" ]; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR=1
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQF_BUILD_BENCHMARKS=ON -DQF_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target ScreenRecorderBench
fi

# The display.
if [ -z "$display" ]; then
  Xvfb -displayfd 4 -screen 0 3840x2160x24 -nolisten tcp -noreset +extension XFIXES +extension RANDR \
    4>"$work/display" >"$work/xvfb.log" 2>&1 &
  started_pids+=($!)
  for _ in $(seq 1 200); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || { echo "could not start Xvfb" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  display=":$(tr -dc '0-9' <"$work/display")"
fi
export DISPLAY="$display"
screen=$(xdpyinfo | awk '/dimensions:/ && !seen { print $2; seen = 1 }')
[ -n "$screen" ] || { echo "cannot read the size of display $display" >&2; exit 1; }

# The sound server.
if ! pactl info >/dev/null 2>&1; then
  export XDG_RUNTIME_DIR="$work/runtime" PULSE_RUNTIME_PATH="$work/runtime/pulse"
  mkdir -p "$XDG_RUNTIME_DIR" "$work/home" && chmod 700 "$XDG_RUNTIME_DIR"
  pulse_args=(--daemonize=yes --exit-idle-time=-1 -n --load=module-native-protocol-unix --load=module-always-sink)
  [ "$(id -u)" -eq 0 ] && pulse_args+=(--system=no)
  HOME="$work/home" pulseaudio "${pulse_args[@]}" --log-target=file:"$work/pulse.log" >/dev/null 2>&1
  own_pulse=1
  for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  pactl load-module module-null-sink sink_name=qf_bench_sink >/dev/null
  pactl set-default-sink qf_bench_sink
  pactl set-default-source qf_bench_sink.monitor
fi

# What both recorders see: a 1280x720 moving test pattern in the middle of the recorded area, and
# a pointer that wanders back and forth. Started before a run, stopped after it. (The engine's
# benchmark adds a flat-coloured window and pointer moves of its own, which cost little to encode.)
scene_pids=()
start_scene() {
  local width=$1 height=$2
  ffplay -loglevel error -noborder -left $((width / 2 - 640)) -top $((height / 2 - 360)) \
    -f lavfi "testsrc2=size=1280x720:rate=30" -an >/dev/null 2>&1 &
  scene_pids=($!)
  (
    step=0
    while true; do
      if [ $((step / 100 % 2)) -eq 0 ]; then dx=4; else dx=-4; fi
      if [ $((step / 50 % 2)) -eq 0 ]; then dy=1; else dy=-1; fi
      xdotool mousemove_relative -- "$dx" "$dy"
      step=$((step + 1))
      sleep 0.016
    done
  ) &
  scene_pids+=($!)
  started_pids+=("${scene_pids[@]}")
  xdotool mousemove $((width / 2)) $((height / 2))
  sleep 1
}
stop_scene() {
  for pid in "${scene_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  scene_pids=()
}

# user+sys seconds from a `/usr/bin/time -f "%U %S"` output file (its last line).
cpu_seconds() { tail -n 1 "$1" | awk '{ printf "%.2f", $1 + $2 }'; }
video_frames() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" | sed -n 1p
}
dts_warnings() { ffmpeg -nostdin -v warning -i "$1" -f null - 2>&1 | grep -c "non monotonically increasing dts" || true; }

report() {  # name movie cpu-seconds frames-expected
  local name=$1 movie=$2 cpu=$3 expected=$4 frames warnings
  frames=$(video_frames "$movie")
  frames=${frames:-0}
  warnings=$(dts_warnings "$movie")
  printf '  %-8s cpu/recorded s %6s   frames %6s of %6s (dropped %s)   dts warnings %s\n' "$name" \
    "$(awk -v c="$cpu" -v s="$seconds" 'BEGIN { printf "%.3f", c / s }')" "$frames" "$expected" \
    "$((expected - frames))" "$warnings"
}

run_size() {  # width height rate
  local width=$1 height=$2 rate=$3 label="${1}x${2}@${3}"
  local screen_width=${screen%x*} screen_height=${screen#*x}
  if [ "$width" -gt "$screen_width" ] || [ "$height" -gt "$screen_height" ]; then
    echo "$label: skipped, the screen of $display is $screen"
    return
  fi
  local expected=$((rate * seconds))
  echo "$label, $seconds s, load $(cut -d' ' -f1-3 /proc/loadavg)"

  # The engine, through its benchmark.
  start_scene "$width" "$height"
  local engine_dir="$movies/engine-$label"
  mkdir -p "$engine_dir"
  /usr/bin/time -f "%U %S" -o "$work/engine.time" "$bench" --size="${width}x${height}" --rate="$rate" \
    --seconds="$seconds" --keep-movie="$engine_dir" --benchmark_format=json >"$work/engine.json" 2>"$work/engine.log"
  stop_scene
  local engine_movie
  engine_movie=$(find "$engine_dir" -name '*.mov' -print -quit)
  if [ -z "$engine_movie" ]; then
    echo "  engine: no movie kept"; sed 's/^/    /' "$work/engine.log" | tail -n 20
  else
    report engine "$engine_movie" "$(cpu_seconds "$work/engine.time")" "$expected"
    jq -r '.benchmarks[0] | "           (its own count: \(.frames_written) of \(.frames_expected | floor) frames, \(.cpu_seconds_per_recorded_second * 1000 | floor / 1000) cpu s per recorded s while recording)"' \
      "$work/engine.json" 2>/dev/null || true
  fi

  # FFmpeg's grabber with the engine's encoder settings: x264 "veryfast", 40 Mbit/s on average, no
  # B-frames, a closed key frame every second, no scene cuts, a look-ahead of a quarter second,
  # sliced threads, full-range NV12, and a movie fragmented every 2 s.
  start_scene "$width" "$height"
  local lookahead=$((rate / 4))
  [ "$lookahead" -lt 1 ] && lookahead=1
  [ "$lookahead" -gt 10 ] && lookahead=10
  local grab_movie="$movies/x11grab-$label.mov"
  /usr/bin/time -f "%U %S" -o "$work/grab.time" ffmpeg -nostdin -y -loglevel error \
    -f x11grab -draw_mouse 1 -framerate "$rate" -video_size "${width}x${height}" -i "$display+0,0" -t "$seconds" \
    -c:v libx264 -preset veryfast -b:v 40M -bf 0 -g $((rate * 8)) -force_key_frames "expr:gte(t,n_forced*1)" \
    -forced-idr 1 -x264-params "scenecut=0:sliced-threads=1:sync-lookahead=0:rc-lookahead=$lookahead" -threads 0 \
    -pix_fmt nv12 -color_range pc -movflags +empty_moov+default_base_moof -frag_duration 2000000 \
    "$grab_movie" 2>"$work/grab.log" || { echo "  x11grab failed:"; sed 's/^/    /' "$work/grab.log" | tail -n 20; }
  stop_scene
  [ -s "$grab_movie" ] && report x11grab "$grab_movie" "$(cpu_seconds "$work/grab.time")" "$expected"
}

echo "display $display ($screen), $(nproc) cores"
run_size 1920 1080 60
run_size 3840 2160 30
[ -n "$keep" ] && echo "movies kept in $movies"
exit 0
