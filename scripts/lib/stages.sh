# The stages of scripts/test. Each stage runs one command with its whole
# output in a file under build/test-logs/ and prints one short line, so that
# a run reads as a list of stages; a failing stage adds what to read:
#
#   run_stage NAME COMMAND...      any command
#   ctest_stage NAME COMMAND...    a command that runs CTest: the command is
#                                  given `--output-junit FILE` by the caller,
#                                  FILE being "$(junit_file NAME)"; CTest's
#                                  closing lines are printed, and on a
#                                  failure each failing test's output
#
# NAME is a file name (no blanks): build-release, tests-windows. A stage
# that fails sets stage_status to 1; the script exits with it at the end.
test_logs=$PWD/build/test-logs
stage_status=0
mkdir -p "$test_logs"

# Prints the JUnit file of the CTest stage NAME.
junit_file() {
  echo "$test_logs/$1.xml"
}

# Prints the time since $1 (seconds since the epoch) as "N s".
stage_time() {
  echo "$(($(date +%s) - $1)) s"
}

run_stage() {
  local name=$1 started
  shift
  started=$(date +%s)
  if "$@" >"$test_logs/$name.log" 2>&1; then
    echo "== $name passed ($(stage_time "$started"))"
  else
    echo "== $name FAILED ($(stage_time "$started")): read $test_logs/$name.log; its end:"
    tail -n 25 "$test_logs/$name.log" | sed 's/^/   | /'
    stage_status=1
  fi
}

ctest_stage() {
  local name=$1 started status=0
  shift
  started=$(date +%s)
  rm -f "$(junit_file "$name")"
  "$@" >"$test_logs/$name.log" 2>&1 || status=$?
  # CTest's closing lines: "100% tests passed, 0 tests failed out of 508".
  grep -E '^[0-9]+% tests passed|^Total Test time' "$test_logs/$name.log" | sed 's/^/   /' || true
  if [[ $status -eq 0 ]]; then
    echo "== $name passed ($(stage_time "$started"))"
    return
  fi
  echo "== $name FAILED ($(stage_time "$started")): read $test_logs/$name.log"
  stage_status=1
  if [[ -s $(junit_file "$name") ]]; then
    python3 scripts/lib/junit_failures.py "$(junit_file "$name")" | sed 's/^/   | /'
  else
    tail -n 25 "$test_logs/$name.log" | sed 's/^/   | /'
  fi
}
