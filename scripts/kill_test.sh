#!/usr/bin/env bash
# Kills Quillbay at random moments and checks what each killed run left, once
# the next run has started: no name list with another write's addresses, no
# position lost or split between its files, no half-written file.
#
#   scripts/kill_test.sh [--build DIR] [COUNT] [books] [positions] [exports]
#
# COUNT (default 1000) runs of each kind named (default all three):
#   books      `quillbay-cli --demo books` of a 多玩 category (its pair starts
#              from an older list) and of 言情小说吧 (three block pairs), half
#              of the runs with their renames slowed down (strace) so that many
#              kills fall between the two renames of a pair;
#   positions  the reader's close (AutoMark, default.1-3, FontAndColor.web) and
#              its "保存" (a .Mark with .list and .set), written over and over
#              by tests/support/kill_probe;
#   exports    `quillbay-cli --demo export` of one book as HTML, TXT and EPUB.
# Each run is killed with SIGKILL after a random time up to a little longer
# than a whole run takes; a quarter of them are followed by a second killed
# run before the next start. Prints the figures of each kind and exits 1 when
# any run left something split, lost or half written.
set -euo pipefail

build=build
if [ "${1:-}" = "--build" ]; then
  build=$2
  shift 2
fi
count=1000
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  count=$1
  shift
fi
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(books positions exports)

build=$(cd "$build" && pwd)
cli=$build/quillbay-cli
probe=$build/tests/kill_probe
for program in "$cli" "$probe"; do
  [ -x "$program" ] || { echo "kill_test.sh: $program is not built" >&2; exit 2; }
done
command -v strace >/dev/null || { echo "kill_test.sh: strace is missing (scripts/setup.sh installs it)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillbay-kill-XXXXXX")
trap 'rm -rf "$work"' EXIT
QUILLBAY_DEMO_PORT=$("$probe" free-port)
export QUILLBAY_DEMO_PORT
faults=0

# The command line of a run in the program folder that follows.
cli_in=("$cli" --demo --home)
run_cli() { "${cli_in[@]}" "$@"; }

# A random whole number in [0, $1).
random_below() { echo $(((RANDOM * 32768 + RANDOM) % $1)); }

# Microseconds a command takes at most over three whole runs.
longest_us() {
  local most=0 i start end
  for i in 1 2 3; do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    (((end - start) / 1000 > most)) && most=$(((end - start) / 1000))
  done
  echo "$most"
}

# "$@" with every rename(2) held up by 10 ms after it is done, so that a kill
# falls between two renames of one write far more often than by chance.
# strace -D keeps the program the caller's child, under its own process id.
slowed=(strace -D -f -qq -o /dev/null -e trace=rename -e inject=rename:delay_exit=10ms)

# Starts "$@", kills it after a random time below $limit_us microseconds and
# sets `killed` to 1 when the kill came before it ended by itself.
kill_at_random() {
  local delay pid status=0
  delay=$(random_below "$limit_us")
  "$@" >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '%d.%06d' $((delay / 1000000)) $((delay % 1000000)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || status=$?
  killed=$((status == 137 ? 1 : 0))
}

fault() {
  echo "kill_test.sh: run $1: $2" >&2
  faults=$((faults + 1))
  kind_faults=$((kind_faults + 1))
}

# The figures of a kind: $2 runs that were caught in the middle of a write ($3 says how).
report() {
  printf '%-9s %5d runs, %5d killed before their end, %4d %s, %d faults\n' \
    "$1" "$count" "$kills" "$2" "$3" "$kind_faults"
}

same() { cmp -s "$1" "$2"; }

# --- books -------------------------------------------------------------------

books() {
  local seed=$work/books-seed new=$work/books-new home=$work/books
  local site=多玩 blocks=言情小说吧 category i run kills=0 journals=0 kind_faults=0 b
  mkdir -p "$seed"
  run_cli "$seed" categories "$site" >"$work/categories"
  category=$(sed -n 2p "$work/categories" | cut -f1)
  run_cli "$seed" books "$site" "$category" >/dev/null 2>&1
  run_cli "$seed" books "$blocks" >/dev/null 2>&1
  # The stored lists are older: the 多玩 list lacks its newest seven books,
  # every 言情小说吧 block its first book. Each pair still belongs together.
  for b in "$seed/$site/$category.ml" "$seed/$blocks"/*000.ml; do
    case $b in
      */$site/*) sed -i 1,7d "$b" "$b.list" ;;
      *) sed -i 1d "$b" "$b.list" ;;
    esac
  done
  rm -rf "$seed/$site/.quillbay.lock" "$seed/$blocks/.quillbay.lock"
  # What a whole run makes of them.
  cp -a "$seed" "$new"
  run_cli "$new" books "$site" "$category" >/dev/null 2>&1
  run_cli "$new" books "$blocks" >/dev/null 2>&1
  same "$seed/$site/$category.ml" "$new/$site/$category.ml" && { fault setup "the update changes nothing"; return; }
  # A kill falls anywhere up to a little after a whole run of its kind would end.
  local -A limits
  for run in "$site" "$blocks"; do
    local what=(books "$run")
    [ "$run" = "$site" ] && what+=("$category")
    limits[$run]=$(($(longest_us run_cli "$new" "${what[@]}") * 6 / 5))
    limits[$run.slowed]=$(($(longest_us "${slowed[@]}" "${cli_in[@]}" "$new" "${what[@]}") * 6 / 5))
  done

  for ((i = 1; i <= count; i++)); do
    rm -rf "$home"
    cp -a "$seed" "$home"
    if ((i % 2)); then run=(books "$site" "$category"); else run=(books "$blocks"); fi
    if (((i / 2) % 2)); then
      limit_us=${limits[${run[1]}.slowed]}
      kill_at_random "${slowed[@]}" "${cli_in[@]}" "$home" "${run[@]}"
    else
      limit_us=${limits[${run[1]}]}
      kill_at_random "${cli_in[@]}" "$home" "${run[@]}"
    fi
    kills=$((kills + killed))
    if (($(random_below 4) == 0)); then kill_at_random "${cli_in[@]}" "$home" "${run[@]}"; fi
    [ -e "$home/$site/.quillbay.commit" ] || [ -e "$home/$blocks/.quillbay.commit" ] && journals=$((journals + 1))
    # The next start.
    run_cli "$home" categories "$site" >/dev/null 2>&1 || fault "$i" "the next start failed"
    for b in "$seed/$site/$category.ml" "$seed/$blocks"/*000.ml; do
      local rel=${b#"$seed"/}
      if ! { same "$home/$rel" "$seed/$rel" && same "$home/$rel.list" "$seed/$rel.list"; } &&
        ! { same "$home/$rel" "$new/$rel" && same "$home/$rel.list" "$new/$rel.list"; }; then
        fault "$i" "split pair $rel ($(wc -l <"$home/$rel") names, $(wc -l <"$home/$rel.list") addresses)"
      fi
    done
    local left
    left=$("$probe" temporaries "$home/$site"; "$probe" temporaries "$home/$blocks")
    [ -z "$left" ] || fault "$i" "left behind: $left"
  done
  report books "$journals" "left a pair's write to be completed (its journal)"
}

# --- positions ---------------------------------------------------------------

positions() {
  local home=$work/positions mark i line kills=0 journals=0 kind_faults=0
  mkdir -p "$home/marks"
  mark=$home/marks/书.Mark
  "$probe" seed-positions "$home" "$mark"
  # The writer starts in about a millisecond and writes a generation in a
  # fraction of one: a kill within 30 ms falls anywhere in its round.
  limit_us=30000
  for ((i = 1; i <= count; i++)); do
    kill_at_random "$probe" write-positions "$home" "$mark"
    kills=$((kills + killed))
    if (($(random_below 4) == 0)); then kill_at_random "$probe" write-positions "$home" "$mark"; fi
    if ! line=$("$probe" check-positions "$home" "$mark"); then
      fault "$i" "$line"
      # Go on from whole files.
      rm -rf "$home"
      mkdir -p "$home/marks"
      "$probe" seed-positions "$home" "$mark"
    fi
    [[ $line == *journal* ]] && journals=$((journals + 1))
  done
  report positions "$journals" "left a set's write to be completed (its journal)"
}

# --- exports -----------------------------------------------------------------

exports() {
  local ref=$work/exports-ref home=$work/exports site=多玩 book=book/1001/ name=青灯归途
  local i format kills=0 journals=0 kind_faults=0 f line left
  local folder=download/$site/$name
  run_cli "$ref" export "$site" "$book" "$name" >/dev/null 2>&1
  run_cli "$ref" export "$site" "$book" "$name" --format txt >/dev/null 2>&1
  rm -rf "$ref/cache"
  limit_us=$(($(longest_us run_cli "$ref" export "$site" "$book" "$name") * 6 / 5))
  rm -rf "$ref/cache"
  mkdir -p "$home"

  # Every file of the book's folder, and the text, is whole: the same as a whole run's.
  check_files() {
    local f
    for f in "$home/$folder"/*; do
      [ -e "$f" ] || continue
      case $f in *.tmp.*) continue ;; esac
      same "$f" "$ref/$folder/${f##*/}" || fault "$1" "half or wrong file ${f#"$home"/}"
    done
    if [ -e "$home/download/$name.txt" ]; then
      same "$home/download/$name.txt" "$ref/download/$name.txt" || fault "$1" "half text file"
    fi
    if [ -e "$home/download/$name.epub" ]; then
      line=$("$probe" check-epub "$home/download/$name.epub") || fault "$1" "$line"
    fi
    line=$("$probe" check-cache "$home") || fault "$1" "$line"
  }

  for ((i = 1; i <= count; i++)); do
    case $(random_below 5) in
      0) format=(--format txt) ;;
      1) format=(--format epub) ;;
      *) format=() ;;
    esac
    # Now and then from an empty cache, so that kills fall among its writes too.
    (($(random_below 5) == 0)) && rm -rf "$home/cache"
    kill_at_random "${cli_in[@]}" "$home" export "$site" "$book" "$name" "${format[@]}"
    kills=$((kills + killed))
    if (($(random_below 4) == 0)); then kill_at_random "${cli_in[@]}" "$home" export "$site" "$book" "$name"; fi
    left=$("$probe" temporaries "$home/download"; "$probe" temporaries "$home/cache")
    [ -z "$left" ] || journals=$((journals + 1))
    run_cli "$home" categories "$site" >/dev/null 2>&1 || fault "$i" "the next start failed"
    check_files "$i"
    # Every tenth run, and after the last, a whole export: every page is
    # there, and nothing a killed run left is (--refresh writes every chapter
    # to the cache, whose first write removes what killed runs left there).
    if ((i % 10 == 0 || i == count)); then
      run_cli "$home" export "$site" "$book" "$name" --refresh >/dev/null 2>&1 || fault "$i" "a whole export failed"
      for f in "$ref/$folder"/*; do
        same "$f" "$home/$folder/${f##*/}" || fault "$i" "after a whole export: ${f##*/} differs"
      done
      left=$("$probe" temporaries "$home/download"; "$probe" temporaries "$home/cache")
      [ -z "$left" ] || fault "$i" "left behind after a whole export: $left"
    fi
  done
  report exports "$journals" "left a file half written beside its place"
}

for kind in "${kinds[@]}"; do
  case $kind in
    books | positions | exports) "$kind" ;;
    *) echo "kill_test.sh: unknown kind $kind (books, positions, exports)" >&2; exit 2 ;;
  esac
done
exit $((faults > 0))
