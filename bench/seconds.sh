# Sourced by the benchmark scripts: the wall time of one run of a command,
# its output dropped.
seconds() { # command...
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  python3 -c "print($end - $start)"
}
