# The stages of test.sh (sourced by it): each stage writes its output to a log of
# its own and says on one line when it starts and when it ends, with its time
# and counts; a failing test is named, with the file holding its output, as soon
# as ctest reports it. Stages of several lanes run side by side, so every line
# goes out in one write, shorter than a pipe writes whole. A lane runs one stage
# at a time.

stages_init() {  # LOGDIR
  logs=$1
  rm -rf "$logs"
  mkdir -p "$logs/failed" "$logs/.done"
  : >"$logs/stages.tsv"
  t0=$(date +%s)
}

clock() {
  local s=$(($(date +%s) - t0))
  printf '%2d:%02d' $((s / 60)) $((s % 60))
}

say() {  # LANE TEXT
  printf '%s %-8s %s\n' "$(clock)" "$1" "$2"
}

# The processor time of the lane's finished children (what a stage ran), in seconds.
cpu_seconds() {  # VARIABLE
  local file="$logs/.times.$BASHPID"
  times >"$file"
  printf -v "$1" '%s' "$(awk 'NR == 2 { n = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); n += t[1] * 60 + t[2] }
    printf "%d", n }' "$file")"
}

stage_begin() {  # LANE ID
  stage_start=$SECONDS
  cpu_seconds stage_cpu
  say "$1" "start $2 (log: $logs/$2.log)"
}

# One stage's end: its line, its row of the table, the mark other lanes wait for.
stage_end() {  # LANE ID STATUS PASSED FAILED SKIPPED NOTE
  local lane=$1 id=$2 status=$3 p=$4 f=$5 s=$6 extra=$7 counts="" secs cpu
  secs=$((SECONDS - ${stage_start:-$SECONDS}))
  cpu_seconds cpu
  cpu=$((cpu - ${stage_cpu:-$cpu}))
  stage_start="" stage_cpu=""
  if [ -n "$p" ]; then
    counts="  $p passed, $f failed"
    [ "$s" -eq 0 ] || counts+=", $s skipped"
  fi
  say "$lane" "$(printf 'end   %-14s %-4s %4d s (cpu %4d s)%s%s' "$id" "$status" "$secs" "$cpu" "$counts" "${extra:+  $extra}")"
  printf '%s|%s|%s|%s|%s|%s|%s|%s\n' "$id" "$lane" "$status" "$secs" "$cpu" "$p" "$f" "$s" >>"$logs/stages.tsv"
  echo "$status" >"$logs/.done/$id"
}

# Stages a lane will not reach: marked failed, so that no lane waits for them.
not_run() {  # LANE ID...
  local lane=$1 id
  shift
  for id in "$@"; do stage_end "$lane" "$id" FAIL "" "" 0 "not run"; done
}

# Waits for stages of other lanes; false when one of them failed.
await() {  # ID...
  local id
  for id in "$@"; do
    while [ ! -f "$logs/.done/$id" ]; do sleep 1; done
    [ "$(cat "$logs/.done/$id")" = ok ] || return 1
  done
}

# A stage that needs others: not run, and counted as failed, when one failed.
needs() {  # LANE ID NEEDED-ID...
  local lane=$1 id=$2
  shift 2
  await "$@" && return 0
  say "$lane" "skip  $id: a stage it needs failed ($*)"
  not_run "$lane" "$id"
  return 1
}

configure_stage() {  # LANE ID BUILD-DIR [cmake arguments]
  local lane=$1 id=$2 dir=$3 log="$logs/$2.log" status=ok
  shift 3
  stage_begin "$lane" "$id"
  if ! cmake -S "$here" -B "$dir" -G Ninja "$@" >"$log" 2>&1; then
    status=FAIL
    say "$lane" "FAILED $id: $(grep -m1 -i error "$log" | cut -c1-300) (log: $log)"
  fi
  stage_end "$lane" "$id" $status "" "" 0 ""
  [ $status = ok ]
}

# stage_nice=N before the call builds at that lower priority, beside a lane that waits.
build_stage() {  # LANE ID BUILD-DIR [cmake --build arguments]
  local lane=$1 id=$2 dir=$3
  shift 3
  command_stage "$lane" "$id" cmake --build "$dir" -j "$jobs" "$@"
}

# A build by any command, its output in the stage's log, its warnings counted.
command_stage() {  # LANE ID COMMAND...
  local lane=$1 id=$2 log="$logs/$2.log" status=ok warnings
  shift 2
  stage_begin "$lane" "$id"
  if ! nice -n "${stage_nice:-0}" "$@" >"$log" 2>&1; then
    status=FAIL
    say "$lane" "FAILED $id: $(grep -m1 -E 'error|FAILED' "$log" | cut -c1-300) (log: $log)"
  fi
  warnings=$(grep -c 'warning:' "$log") || true
  [ "$warnings" = 0 ] && warnings="" || warnings="$warnings compiler warnings"
  stage_end "$lane" "$id" $status "" "" 0 "$warnings"
  [ $status = ok ]
}

# ctest, its output to the stage's log and each failing test's output to a file of its own.
ctest_stage() {  # LANE ID BUILD-DIR [ctest arguments]
  local lane=$1 id=$2 dir=$3 log="$logs/$2.log" status=ok p f s
  shift 3
  stage_begin "$lane" "$id"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@" 2>&1 | count_tests "$lane" "$id" "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=FAIL
  read -r p f s <"$log.count"
  [ "$p" -gt 0 ] || status=FAIL
  stage_end "$lane" "$id" $status "$p" "$f" "$s" ""
  [ $status = ok ]
}

count_tests() {  # LANE ID LOG  (reads ctest's output)
  local lane=$1 id=$2 log=$3 line current="" p=0 f=0 s=0 name result
  local done_re='^ *[0-9]+/[0-9]+ Test +#[0-9]+: ([^ ]+) [. ]*(\*\*\*)?([A-Za-z]+( Run)?)'
  local other_re='^( *Start +[0-9]+: |[0-9]+% tests passed)'
  exec 3>"$log"
  while IFS= read -r line; do
    printf '%s\n' "$line" >&3
    if [[ $line =~ $done_re ]]; then
      name=${BASH_REMATCH[1]} result=${BASH_REMATCH[3]} current=""
      case $result in
        Passed) p=$((p + 1)) ;;
        Skipped) s=$((s + 1)) ;;
        *)
          f=$((f + 1))
          current="$logs/failed/$id.$name.log"
          printf '%s\n' "$line" >"$current"
          say "$lane" "FAILED $id: $name ($result; its output: $current)"
          ;;
      esac
    elif [[ $line =~ $other_re ]]; then
      current=""
    elif [ -n "$current" ]; then
      printf '%s\n' "$line" >>"$current"
    fi
  done
  exec 3>&-
  echo "$p $f $s" >"$log.count"
}

fuzz_stage() {  # LANE ID [tools/fuzz.sh arguments]
  local lane=$1 id=$2 log="$logs/$2.log" status=ok p f line
  shift 2
  stage_begin "$lane" "$id"
  nice -n "${stage_nice:-0}" "$here/tools/fuzz.sh" "$@" >"$log" 2>&1 || status=FAIL
  p=$(grep -cE '^fuzz_[^ ]+ +ok ' "$log") || true
  f=$(grep -cE '^fuzz_[^ ]+ +FOUND' "$log") || true
  while IFS= read -r line; do say "$lane" "FAILED $id: $line"; done < <(grep -E '^fuzz_[^ ]+ +FOUND' "$log")
  [ $status = ok ] || [ "$f" -gt 0 ] || say "$lane" "FAILED $id: $(tail -n 1 "$log" | cut -c1-300) (log: $log)"
  [ "$p" -gt 0 ] || status=FAIL
  stage_end "$lane" "$id" $status "$p" "$f" 0 ""
  [ $status = ok ]
}

# The end of each failing test's output, so a run whose logs are gone (a CI
# machine's) still says why; at most five tests, the rest are named.
failure_tails() {
  local f n=0
  for f in "$logs"/failed/*.log; do
    [ -e "$f" ] || return 0
    n=$((n + 1))
    if [ $n -gt 5 ]; then
      echo "(also failed: $(basename "$f" .log))"
      continue
    fi
    echo
    echo "--- the end of $(basename "$f" .log)'s output:"
    tail -n 60 "$f" | cut -c1-400
  done
}

# The table of every stage, the totals and the closing count.
stages_report() {
  local id lane status secs cpu p f s tp=0 tf=0 ts=0 bad=0
  failure_tails
  echo
  printf '%-14s %-8s %-6s %6s %6s %7s %7s\n' stage lane result time cpu passed failed
  while IFS='|' read -r id lane status secs cpu p f s; do
    printf '%-14s %-8s %-6s %4d s %4d s %7s %7s\n' "$id" "$lane" "$status" "$secs" "$cpu" "$p" "$f"
    tp=$((tp + ${p:-0})) tf=$((tf + ${f:-0})) ts=$((ts + ${s:-0}))
    [ "$status" = ok ] || bad=$((bad + 1))
  done <"$logs/stages.tsv"
  echo "wall time $(clock | tr -d ' '); logs in $logs"
  [ $bad -eq 0 ] || echo "$bad stages failed; each failing test's output is in $logs/failed/"
  echo "test.sh: $tp passed, $tf failed$([ $ts -gt 0 ] && echo ", $ts skipped")"
  [ $bad -eq 0 ]
}
