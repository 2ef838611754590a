# Shell helpers shared by the scripts that start the local stack.

# wait_for FILE TEXT PID: until FILE holds TEXT (10 s at most); fails, showing
# FILE, when the process PID ends first or the time is up.
wait_for() {
  for _ in $(seq 100); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$3" 2>/dev/null || { cat "$1" >&2; return 1; }
    sleep 0.1
  done
  cat "$1" >&2
  return 1
}
