#!/bin/sh
# cli_test.sh - end-to-end tests of the vokdc program against the gzip program.
#
#   cli_test.sh --list                       names of the cases, one a line
#   cli_test.sh CASE VOKDC GZIP WORKDIR      runs one case in WORKDIR/CASE
#
# Inputs are made here with standard tools (seq, awk, head) so that every case
# is self-contained; python3, when present, checks zlib streams and counts
# gzip members.
set -u

CASES="gzip_reads_ours ours_reads_gzip formats_and_suffixes stdin_stdout threads_multi_member
corrupt_input truncated_input not_compressed overwrite_and_removal usage_errors test_mode
progress_line large_file bench_runs interrupted_run fast_and_dict"

if [ "${1:-}" = "--list" ]; then
    for c in $CASES; do echo "$c"; done
    exit 0
fi

CASE=$1
VOKDC=$2
GZIP_PROG=$3
WORK=$4/$CASE
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK" || exit 1

fail() {
    echo "FAIL [$CASE]: $*" >&2
    exit 1
}

# run EXPECTED_STATUS command...: runs with stdout in out.txt, stderr in err.txt
run() {
    expected=$1
    shift
    "$@" >out.txt 2>err.txt
    got=$?
    [ "$got" -eq "$expected" ] || fail "'$*' exited $got, expected $expected; stderr: $(cat err.txt)"
}

# The only line of err.txt must be exactly $1.
expect_error() {
    [ "$(cat err.txt)" = "$1" ] || fail "expected the message '$1', got '$(cat err.txt)'"
}

# No file matching the glob $1 may exist (including temporary outputs).
expect_absent() {
    for f in $1; do
        [ -e "$f" ] && fail "$f should not exist"
    done
    return 0
}

same() {
    cmp -s "$1" "$2" || fail "$1 and $2 differ"
}

# Text-like, log-like and binary-like inputs of a few hundred KB.
make_inputs() {
    seq 1 40000 | awk '{ printf "word%d the quick brown fox %d jumps over %x\n", $1 % 97, $1 * 7, $1 }' >text.txt
    seq 1 20000 | awk '{ printf "2026-12-25T10:%02d:%02d host%d service[%d]: request %d took %d ms\n", ($1/60)%60, $1%60, $1%5, 1000+$1%13, $1, ($1*37)%250 }' >log.txt
    head -c 200000 /dev/urandom >random.bin
    : >empty.txt
    printf 'x' >one.txt
}

has_python() { command -v python3 >/dev/null 2>&1; }

case "$CASE" in
gzip_reads_ours)
    make_inputs
    for level in 0 1 6 9 19; do
        for f in text.txt log.txt random.bin empty.txt one.txt; do
            run 0 "$VOKDC" -c --level "$level" "$f"
            mv out.txt "$f.$level.gz"
            "$GZIP_PROG" -dc "$f.$level.gz" >back || fail "gzip rejects $f at level $level"
            same back "$f"
            run 0 "$VOKDC" -dc "$f.$level.gz"
            same out.txt "$f"
        done
    done
    # The default output name, the input kept, a quiet success.
    run 0 "$VOKDC" text.txt
    [ -s err.txt ] && fail "unexpected messages: $(cat err.txt)"
    [ -f text.txt ] || fail "input removed without --rm"
    "$GZIP_PROG" -dc text.txt.gz | cmp -s - text.txt || fail "text.txt.gz"
    ;;

ours_reads_gzip)
    make_inputs
    for level in 1 9; do
        for f in text.txt log.txt random.bin empty.txt; do
            "$GZIP_PROG" "-$level" -c "$f" >"$f.gz"
            run 0 "$VOKDC" -d -c "$f.gz"
            same out.txt "$f"
        done
    done
    # A file name in the header and two members back to back.
    "$GZIP_PROG" -N -c log.txt >two.gz
    "$GZIP_PROG" -c text.txt >>two.gz
    cat log.txt text.txt >two.expected
    run 0 "$VOKDC" -d two.gz
    same two two.expected
    ;;

formats_and_suffixes)
    make_inputs
    run 0 "$VOKDC" --format zlib text.txt
    [ -f text.txt.zz ] || fail "no text.txt.zz"
    if has_python; then
        python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1], "rb").read()))' \
            text.txt.zz >back || fail "zlib rejects text.txt.zz"
        same back text.txt
    fi
    run 0 "$VOKDC" -F deflate log.txt
    [ -f log.txt.deflate ] || fail "no log.txt.deflate"
    mkdir d
    mv text.txt.zz d/text.txt.zz
    mv log.txt.deflate d/log.txt.deflate
    cp d/text.txt.zz d/copy.zlib
    # zlib found by its header, raw deflate by the suffix.
    run 0 "$VOKDC" -d d/text.txt.zz d/log.txt.deflate d/copy.zlib
    same d/text.txt text.txt
    same d/log.txt log.txt
    same d/copy text.txt
    # .tgz becomes .tar
    "$GZIP_PROG" -c random.bin >r.tgz
    run 0 "$VOKDC" -d r.tgz
    same r.tar random.bin
    # Raw deflate without its suffix needs --format.
    cp d/log.txt.deflate plain.gz
    run 1 "$VOKDC" -d plain.gz
    expect_error "vokdc: plain.gz: not in gzip format"
    run 0 "$VOKDC" -d -c --format deflate plain.gz
    same out.txt log.txt
    # Unknown suffix, and compressing a file that already has the suffix.
    run 1 "$VOKDC" -d random.bin
    expect_error "vokdc: random.bin: unknown suffix -- ignored"
    run 1 "$VOKDC" r.tgz
    expect_error "vokdc: r.tgz: already has .tgz suffix -- unchanged"
    # One failing file does not stop the others.
    run 1 "$VOKDC" -d missing.gz r.tgz -f
    [ -f r.tar ] || fail "r.tgz skipped after an earlier error"
    ;;

stdin_stdout)
    make_inputs
    "$VOKDC" <text.txt >a.gz || fail "compress stdin"
    "$GZIP_PROG" -dc a.gz | cmp -s - text.txt || fail "stdin compressed wrongly"
    "$VOKDC" - <log.txt | "$GZIP_PROG" -dc | cmp -s - log.txt || fail "'-' as input"
    "$GZIP_PROG" -c log.txt | "$VOKDC" -d | cmp -s - log.txt || fail "decompress stdin"
    umask 022
    "$GZIP_PROG" -c log.txt | "$VOKDC" -d -o fromstdin.txt || fail "stdin to -o"
    same fromstdin.txt log.txt
    [ "$(stat -c %a fromstdin.txt)" = 644 ] || fail "output of stdin has mode $(stat -c %a fromstdin.txt)"
    # A file's output takes the file's permissions.
    chmod 640 log.txt
    run 0 "$VOKDC" log.txt
    [ "$(stat -c %a log.txt.gz)" = 640 ] || fail "log.txt.gz has mode $(stat -c %a log.txt.gz)"
    "$VOKDC" -c -9 text.txt log.txt >both.gz || fail "two files to stdout"
    cat text.txt log.txt >both.expected
    "$GZIP_PROG" -dc both.gz | cmp -s - both.expected || fail "two files to stdout differ"
    run 0 "$VOKDC" -o named.out text.txt
    "$GZIP_PROG" -dc <named.out | cmp -s - text.txt || fail "-o FILE"
    ;;

threads_multi_member)
    seq 1 700000 | awk '{ printf "line %d value %d\n", $1, ($1 * 2654435761) % 1000003 }' >big.txt
    run 0 "$VOKDC" --threads 4 -c big.txt
    mv out.txt big4.gz
    "$GZIP_PROG" -dc big4.gz | cmp -s - big.txt || fail "gzip does not restore the threaded output"
    run 0 "$VOKDC" -dc big4.gz
    same out.txt big.txt
    run 0 "$VOKDC" -T 1 -c big.txt
    mv out.txt big1.gz
    cmp -s big1.gz big4.gz && fail "--threads 4 wrote one single member"
    if has_python; then
        members=$(python3 -c '
import sys, zlib
data = open(sys.argv[1], "rb").read()
n = 0
while data:
    d = zlib.decompressobj(31)
    d.decompress(data)
    data = d.unused_data
    n += 1
print(n)' big4.gz)
        [ "$members" -gt 1 ] || fail "expected several members, found $members"
    fi
    # Threads with a small input and with the zlib format still give one stream.
    printf 'small' | "$VOKDC" -T 8 >small.gz || fail "small input with threads"
    [ "$("$GZIP_PROG" -dc small.gz)" = small ] || fail "small input with threads restored wrongly"
    printf 'small' | "$VOKDC" -T 8 -F zlib >small.zz || fail "zlib with threads"
    [ "$("$VOKDC" -dc small.zz)" = small ] || fail "zlib with threads restored wrongly"
    ;;

corrupt_input)
    make_inputs
    "$GZIP_PROG" -c text.txt >bad.gz
    # Overwrite bytes in the middle of the deflate data.
    size=$(wc -c <bad.gz)
    printf '\377\377\377\377\377\377\377\377' | dd of=bad.gz bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
    run 1 "$VOKDC" -d bad.gz
    case "$(cat err.txt)" in
    "vokdc: bad.gz: corrupt data at byte "[0-9]*) ;;
    *) fail "unexpected message: $(cat err.txt)" ;;
    esac
    expect_absent "bad bad.vokdc-*"
    # A damaged trailer (CRC-32) is corrupt data as well.
    "$GZIP_PROG" -c log.txt >crc.gz
    size=$(wc -c <crc.gz)
    printf '\000\000\000\000' | dd of=crc.gz bs=1 seek=$((size - 8)) conv=notrunc 2>/dev/null
    run 1 "$VOKDC" -d crc.gz
    case "$(cat err.txt)" in
    "vokdc: crc.gz: corrupt data at byte "[0-9]*) ;;
    *) fail "unexpected message: $(cat err.txt)" ;;
    esac
    expect_absent "crc crc.vokdc-*"
    # Through stdout the exit status still tells.
    run 1 "$VOKDC" -dc bad.gz
    ;;

truncated_input)
    make_inputs
    "$GZIP_PROG" -c text.txt >full.gz
    size=$(wc -c <full.gz)
    for keep in 1 5 12 $((size / 2)) $((size - 4)) $((size - 1)); do
        head -c "$keep" full.gz >cut.gz
        run 1 "$VOKDC" -d cut.gz
        expect_error "vokdc: cut.gz: unexpected end of file"
        expect_absent "cut cut.vokdc-*"
    done
    : >zero.gz
    run 1 "$VOKDC" -d zero.gz
    expect_error "vokdc: zero.gz: unexpected end of file"
    expect_absent "zero"
    ;;

not_compressed)
    make_inputs
    cp text.txt plain.gz
    run 1 "$VOKDC" -d plain.gz
    expect_error "vokdc: plain.gz: not in gzip format"
    expect_absent "plain plain.vokdc-*"
    run 1 "$VOKDC" -t plain.gz
    expect_error "vokdc: plain.gz: not in gzip format"
    "$GZIP_PROG" -c text.txt >z.zz
    run 1 "$VOKDC" -d --format zlib z.zz
    expect_error "vokdc: z.zz: not in zlib format"
    # Bytes after a complete gzip file: the data is restored, with a warning.
    "$GZIP_PROG" -c log.txt >tail.gz
    printf 'garbage after the member' >>tail.gz
    run 0 "$VOKDC" -d -c tail.gz
    same out.txt log.txt
    grep -q "trailing data" err.txt || fail "no warning about trailing data"
    ;;

overwrite_and_removal)
    make_inputs
    echo "precious" >text.txt.gz
    run 1 "$VOKDC" text.txt
    expect_error "vokdc: text.txt.gz: already exists; use -f to overwrite"
    [ "$(cat text.txt.gz)" = "precious" ] || fail "existing output changed without -f"
    run 0 "$VOKDC" -f text.txt
    "$GZIP_PROG" -dc text.txt.gz | cmp -s - text.txt || fail "-f did not replace the output"
    # Decompression refuses to replace the original as well.
    run 1 "$VOKDC" -d text.txt.gz
    expect_error "vokdc: text.txt: already exists; use -f to overwrite"
    same text.txt text.txt
    cp text.txt original.txt
    run 0 "$VOKDC" -d -f text.txt.gz
    same text.txt original.txt
    [ -f text.txt.gz ] || fail "input removed without --rm"
    # --rm removes the input once the output is complete; -k keeps it.
    cp log.txt keep.txt
    run 0 "$VOKDC" --rm -k keep.txt
    [ -f keep.txt ] || fail "-k after --rm removed the input"
    cp log.txt gone.txt
    run 0 "$VOKDC" --rm gone.txt
    [ -f gone.txt ] && fail "--rm kept the input"
    run 0 "$VOKDC" -d --rm gone.txt.gz
    [ -f gone.txt.gz ] && fail "--rm kept the compressed input"
    same gone.txt log.txt
    # A failed decompression never removes its input.
    head -c 100 text.txt.gz >cut.gz
    run 1 "$VOKDC" -d --rm cut.gz
    [ -f cut.gz ] || fail "--rm removed the input of a failed run"
    # The same file as input and output.
    run 1 "$VOKDC" -f -o log.txt log.txt
    same log.txt keep.txt
    ;;

usage_errors)
    make_inputs
    for args in "--bogus" "-x" "--level 30" "--level" "-30" "--format lz9" "--threads -1" \
        "-o a -o" "-c -o x text.txt" "-o x text.txt log.txt" "--json text.txt" "--level=abc"; do
        # shellcheck disable=SC2086
        run 2 "$VOKDC" $args
        grep -q "^vokdc: " err.txt || fail "no message for '$args'"
    done
    run 0 "$VOKDC" --help
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS"; do
        grep -q "^$section" out.txt || fail "--help lacks $section"
    done
    run 0 "$VOKDC" -h
    run 0 "$VOKDC" --version
    grep -q "^vokdc " out.txt || fail "--version"
    # Errors that are not usage errors.
    run 1 "$VOKDC" missing.txt
    run 1 "$VOKDC" .
    ;;

test_mode)
    make_inputs
    "$GZIP_PROG" -c text.txt >good.gz
    run 0 "$VOKDC" -t good.gz
    [ -s out.txt ] && fail "test wrote data"
    run 0 "$VOKDC" test -v good.gz
    grep -q "good.gz: OK" err.txt || fail "test -v names the file"
    head -c 300 good.gz >bad.gz
    run 1 "$VOKDC" test good.gz bad.gz
    expect_error "vokdc: bad.gz: unexpected end of file"
    expect_absent "good bad"
    ;;

progress_line)
    seq 1 1200000 >big.txt
    # Not a terminal: nothing on stderr.
    run 0 "$VOKDC" -c big.txt
    [ -s err.txt ] && fail "messages when stderr is not a terminal: $(cat err.txt)"
    if command -v script >/dev/null 2>&1; then
        script -qec "\"$VOKDC\" -c big.txt >/dev/null" /dev/null </dev/null >typescript.txt 2>&1 ||
            fail "vokdc under script failed"
        grep -q "MiB" typescript.txt || fail "no progress line on a terminal: $(cat typescript.txt)"
        script -qec "\"$VOKDC\" -q -c big.txt >/dev/null" /dev/null </dev/null >quiet.txt 2>&1
        grep -q "MiB" quiet.txt && fail "progress line despite -q"
    fi
    ;;

large_file)
    # 50 MB of mixed lines: numbers, repeated words and hex noise.
    seq 1 1100000 | awk '{ printf "%04x record %d of the large file, field %d %d\n", ($1 * 40503) % 65521, $1, $1 % 1000, ($1 * 7919) % 100003 }' >large.bin
    size=$(wc -c <large.bin)
    [ "$size" -gt 50000000 ] || fail "large input only $size bytes"
    run 0 "$VOKDC" -1 -T 4 large.bin
    "$GZIP_PROG" -dc large.bin.gz | cmp -s - large.bin || fail "gzip does not restore the large file"
    mv large.bin large.orig
    run 0 "$VOKDC" -d large.bin.gz
    same large.bin large.orig
    rm -f large.bin.gz
    run 0 "$VOKDC" -1 large.bin
    run 0 "$VOKDC" -t large.bin.gz
    rm -f large.bin large.orig large.bin.gz
    ;;

bench_runs)
    seq 1 5000 | awk '{ printf "entry %d of the bench input, key %d\n", $1, $1 % 17 }' >small.txt
    head -c 30000 /dev/urandom >noise.bin
    run 0 "$VOKDC" bench --time 0.001 small.txt noise.bin
    grep -q "^deflate *6 *vokdc" out.txt || fail "no row for our deflate at level 6: $(cat out.txt)"
    if has_python; then
        run 0 "$VOKDC" bench --json --time 0.001 small.txt noise.bin
        python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
assert [i["name"] for i in d["inputs"]] == ["small.txt", "noise.bin"], d["inputs"]
rows = [r for r in d["results"] if r["implementation"] == "vokdc"]
assert sorted({r["level"] for r in rows}) == [1, 6, 9], rows
for r in rows:
    if r["input"] == "small.txt":
        assert r["ratio"] > 3, r
    assert r["compress_mb_per_s"] > 0 and r["decompress_mb_per_s"] > 0, r
impls = {t["implementation"] for t in d["totals"]}
assert "vokdc" in impls, impls
' out.txt || fail "bench --json: $(cat out.txt)"
    fi
    run 1 "$VOKDC" bench missing.txt
    expect_error "vokdc: missing.txt: No such file or directory"
    ;;

fast_and_dict)
    make_inputs
    for f in text.txt log.txt random.bin empty.txt one.txt; do
        run 0 "$VOKDC" -c --fast "$f"
        mv out.txt "$f.gz"
        "$GZIP_PROG" -dc "$f.gz" >back || fail "gzip rejects the fast stream of $f"
        same back "$f"
        run 0 "$VOKDC" -dc "$f.gz"
        same out.txt "$f"
    done
    run 0 "$VOKDC" -c --fast -T 3 log.txt
    "$GZIP_PROG" -dc out.txt >back || fail "gzip rejects threaded fast members"
    same back log.txt
    # A dictionary: the tail of the log as dictionary for the log itself.
    # Every kind of encoder takes it: the fastest mode, a single-probe level
    # and chained levels.
    tail -c 20000 log.txt >dict.bin
    for lv in --fast "--level 10" -1 -9; do
        run 0 "$VOKDC" -c --format zlib $lv --dict dict.bin log.txt
        mv out.txt log.zz
        if has_python; then
            python3 -c '
import sys, zlib
d = open("dict.bin", "rb").read()
o = zlib.decompressobj(zdict=d)
assert o.decompress(open("log.zz", "rb").read()) == open("log.txt", "rb").read()
' || fail "zlib does not restore the dictionary stream of $lv"
        fi
        run 0 "$VOKDC" -dc --dict dict.bin log.zz
        same out.txt log.txt
    done
    run 0 "$VOKDC" -c --format zlib --dict dict.bin log.txt
    mv out.txt log.zz
    run 0 "$VOKDC" -c --format deflate --dict dict.bin log.txt
    mv out.txt log.deflate
    run 0 "$VOKDC" -dc --dict dict.bin log.deflate
    same out.txt log.txt
    run 2 "$VOKDC" -c --dict dict.bin text.txt
    expect_error "vokdc: --dict needs --format zlib or deflate
usage: vokdc [compress|decompress|test|bench] [OPTION]... [FILE]...
Try 'vokdc --help' for more information."
    run 0 "$VOKDC" -dc --dict dict.bin log.zz
    same out.txt log.txt
    run 0 "$VOKDC" -t --dict dict.bin log.zz
    run 1 "$VOKDC" -dc log.zz
    run 1 "$VOKDC" -c --format zlib --dict missing.bin text.txt
    expect_error "vokdc: missing.bin: No such file or directory"
    ;;

interrupted_run)
    # Stopped halfway by a signal: neither the output nor its temporary file
    # may remain.
    seq 1 200000 >part.txt
    mkfifo feed || fail "mkfifo"
    "$VOKDC" -o out.gz <feed 2>err.txt &
    pid=$!
    exec 3>feed
    cat part.txt >&3
    i=0
    while [ $i -lt 50 ] && ! ls out.gz.vokdc-* >/dev/null 2>&1; do
        sleep 0.1
        i=$((i + 1))
    done
    ls out.gz.vokdc-* >/dev/null 2>&1 || fail "no temporary output while running"
    sleep 0.3
    kill -TERM $pid 2>/dev/null
    wait $pid 2>/dev/null
    exec 3>&-
    expect_absent "out.gz out.gz.vokdc-*"
    ;;

*)
    fail "unknown case"
    ;;
esac
exit 0
