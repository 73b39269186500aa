# Shared by the application's desktop tests and scripts/screenshots (sourced, not run): starting the
# processes a desktop has around the application, and reading what a person sees back from pixels.
# The caller sets `pids` (an array) and `work` (a folder); every process started here is added to
# `pids`, and `stop_started` ends them all, last started first.

# In a sanitizer build: libxkbcommon-x11 reads strings in a way strict string checks stop at while Qt's
# xcb platform starts, and Qt and fontconfig keep allocations until exit; neither is this program's.
app_asan_options() {
  local asan=${ASAN_OPTIONS:-}
  asan=${asan//strict_string_checks=1/strict_string_checks=0}
  asan=${asan//detect_leaks=1/detect_leaks=0}
  echo "$asan"
}

stop_started() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null || true; done
  pids=()
}

# Retries COMMAND... every 0.1 s for up to SECONDS; its output is the command's last output.
wait_for() { # SECONDS COMMAND...
  local seconds=$1 out
  shift
  for _ in $(seq 1 $((seconds * 10))); do
    if out=$("$@" 2>/dev/null) && [[ -n "$out" ]]; then
      echo "$out"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# The application's pixels in an rgb24 picture on stdin: "BLUE WHITE", the counts of its icon's blue
# square and of its light strokes.
count_icon_pixels() {
  od -An -v -tu1 -w3 |
    awk '{ if ($1 < 90 && $2 > 90 && $2 < 170 && $3 > 200) blue++; if ($1 > 150 && $3 > 235) white++ }
         END { print blue + 0, white + 0 }'
}

# The middle column of the icon's blue pixels in an rgb24 picture WIDTH wide on stdin, or nothing.
icon_column() { # WIDTH
  od -An -v -tu1 -w3 |
    awk -v width="$1" '{ if ($1 < 90 && $2 > 90 && $2 < 170 && $3 > 200) { sum += (NR - 1) % width; n++ } }
                       END { if (n >= 40) print int(sum / n) }'
}

# --- X11 (under scripts/headless-x run) ---

# What the X server shows in a rectangle, as rgb24 on stdout.
x11_grab_rgb() { # X Y WIDTH HEIGHT
  ffmpeg -loglevel error -f x11grab -video_size "$3x$4" -i "$DISPLAY+$1,$2" -frames:v 1 \
    -f rawvideo -pix_fmt rgb24 - 2>/dev/null
}

# The same as a PNG.
x11_grab_png() { # X Y WIDTH HEIGHT FILE
  ffmpeg -loglevel error -y -f x11grab -video_size "$3x$4" -i "$DISPLAY+$1,$2" -frames:v 1 "$5"
}

# Starts trayer at the top right corner and prints its window once it is mapped.
start_trayer() { # HEIGHT
  trayer --edge top --align right --widthtype request --height "$1" --SetDockType true \
    >"$work/trayer.log" 2>&1 &
  pids+=($!)
  wait_for 5 sh -c 'xdotool search --onlyvisible --class trayer | tail -n1' ||
    { echo "trayer did not map a window" >&2; return 1; }
}

# Starts openbox and returns once it manages the screen.
start_openbox() {
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -o "0x[0-9a-f]*"' >/dev/null ||
    { echo "openbox did not start" >&2; return 1; }
}

# Waits until the tray's window shows the application's icon; prints "BLUE WHITE".
wait_for_tray_icon() { # TRAY_WINDOW
  local blue=0 white=0 x y w h
  for _ in $(seq 1 60); do
    read -r x y w h < <(x11_geometry "$1")
    read -r blue white < <(x11_grab_rgb "$x" "$y" "$w" "$h" | count_icon_pixels)
    ((blue >= 40 && white >= 8)) && break
    sleep 0.25
  done
  echo "$blue $white"
  ((blue >= 40 && white >= 8))
}

# The visible windows of the application whose _NET_WM_WINDOW_TYPE contains TYPE (NORMAL, UTILITY),
# one id a line; not its tray icon (a window of the icon's size inside the tray).
app_windows() { # TYPE
  local window x y w h
  for window in $(xdotool search --onlyvisible --classname orvane-extender 2>/dev/null); do
    read -r x y w h < <(x11_geometry "$window")
    ((w > 64)) || continue
    xprop -id "$window" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q "_NET_WM_WINDOW_TYPE_$1" && echo "$window"
  done
  return 0
}

# "X Y WIDTH HEIGHT" of a window on the screen, without the window manager's frame (xwininfo: xdotool's
# position of a framed window counts the frame's top twice).
x11_geometry() { # WINDOW
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { if (w) print x, y, w, h }'
}
