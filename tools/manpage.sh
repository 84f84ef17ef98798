#!/bin/sh
# Makes the manual page tessaloom(1) from the program's own --help text, so
# that the two cannot differ:   tools/manpage.sh PROGRAM VERSION OUT
# writes OUT (troff) and OUT.gz (as Debian installs manual pages).
# The help's layout gives the sections: the usage lines are the synopsis,
# the paragraphs after them the description, a line ending in ":" starts a
# section, and in it a line indented by two blanks is an entry (an option or
# an exit status, a variable) whose text starts at the column of the first entry's text
# and goes on in the lines indented deeper. A help without the options, the
# exit statuses, the signals or the environment fails, and so the build.
set -eu
program=$1 version=$2 out=$3
# The help needs no display; leaks of a sanitized build do not matter here.
help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LC_ALL=C ASAN_OPTIONS=detect_leaks=0 "$program" --help)
printf '%s\n' "$help" | LC_ALL=C awk -v version="$version" '
function esc(s) {
    gsub(/\\/, "\\e", s)
    gsub(/-/, "\\-", s)
    return s
}
function line(s) {
    s = esc(s)
    return s ~ /^[.'\'']/ ? "\\&" s : s
}
# An option tag: its option words bold, its arguments italic.
function tag(s,   n, i, w, r) {
    n = split(s, w, / /)
    r = ""
    for (i = 1; i <= n; i++)
        r = r (i > 1 ? " " : "") (w[i] ~ /^[-\/]/ ? "\\fB" : "\\fI") esc(w[i]) "\\fR"
    return r
}
function flush() {
    if (entry != "") {
        print ".TP"
        print (section == "OPTIONS" ? tag(entry) : "\\fB" esc(entry) "\\fR")
        print line(body)
    } else if (body != "") {
        print ".PP"
        print line(body)
    }
    entry = body = ""
}
function add(s) { body = body == "" ? s : body " " s }
BEGIN {
    print ".TH TESSALOOM 1 \"\" \"tessaloom " version "\" \"User Commands\""
    print ".SH NAME"
    print "tessaloom, tessaloom\\-window \\- run programs written in XML"
    print ".SH SYNOPSIS"
    print ".nf"
    state = "usage"
}
state == "usage" {
    if ($0 == "") { print ".fi"; print ".SH DESCRIPTION"; state = "text"; next }
    sub(/^Usage: /, "")
    sub(/^ +/, "")
    if ($0 ~ /^tessaloom /) print "\\fBtessaloom\\fR " esc(substr($0, 11))
    else print "          " esc($0)
    next
}
/^$/ { flush(); next }
/^[A-Z][A-Za-z ]*:$/ {
    flush()
    section = toupper(substr($0, 1, length($0) - 1))
    seen[section] = 1
    print ".SH " (section ~ / / ? "\"" section "\"" : section)
    column = 0
    next
}
/^  [^ ]/ {
    flush()
    if (!column && match($0, /^  [^ ]+( [^ ]+)*  +/)) column = RLENGTH
    if (!column) { print "manpage.sh: no text after the entry: " $0 > "/dev/stderr"; exit 1 }
    entry = substr($0, 3, column - 2)
    sub(/ +$/, "", entry)
    add(substr($0, column + 1))
    next
}
/^   / { sub(/^ +/, ""); add($0); next }
{ add($0) }
END {
    if (state == "usage") exit 1
    flush()
    n = split("OPTIONS,EXIT STATUS,SIGNALS,ENVIRONMENT", want, ",")
    for (i = 1; i <= n; i++)
        if (!(want[i] in seen)) { print "manpage.sh: the help has no section " want[i] > "/dev/stderr"; exit 1 }
    print ".SH SEE ALSO"
    print "The guide for script authors,"
    print "\\%/usr/share/doc/tessaloom/docs/guide/README.md"
    print "(share/doc/tessaloom/docs/guide below another installation prefix); its page"
    print "\\%running.md shows each rule of an unattended run with examples, and"
    print "\\%on-linux.md says what follows the locale settings."
}' > "$out.tmp"
mv "$out.tmp" "$out"
gzip -9n -c "$out" > "$out.gz.tmp"
mv "$out.gz.tmp" "$out.gz"
