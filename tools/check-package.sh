#!/bin/sh
# Makes the Debian packages of a build tree as `cpack -G DEB` makes them, in
# a folder of its own, and checks them as dpkg-deb shows them: the control
# data of tessaloom (no Qt, the modules' libraries recommended) and of
# tessaloom-window (tessaloom and Qt), no maintainer scripts, the files of
# each, the changelog and the manual page of this version, the manual page
# as man renders it; then as Debian checks them, with lintian: no error or
# warning but those an override file in the package explains, each
# override with its reason in a comment above it.
#   tools/check-package.sh CPACK BUILD_DIR VERSION
set -eu
cpack=$1 build=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "check-package: $*" >&2
  status=1
}

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
program=$work/tessaloom_${version}_$arch.deb window=$work/tessaloom-window_${version}_$arch.deb
for deb in "$program" "$window"; do
  [ -f "$deb" ] || { echo "check-package: cpack made no $deb:" >&2; ls "$work" >&2; exit 1; }
done

field() { dpkg-deb -f "$1" "$2"; }
# Whether the comma-separated list $1 names the package $2.
names() { printf '%s\n' "$1" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | grep -qx "$2"; }

# Control data.
[ "$(field "$program" Package)" = tessaloom ] || fail "tessaloom: Package is $(field "$program" Package)"
[ "$(field "$window" Package)" = tessaloom-window ] || fail "tessaloom-window: Package is $(field "$window" Package)"
depends=$(field "$program" Depends) recommends=$(field "$program" Recommends)
names "$depends" libc6 || fail "tessaloom: Depends lacks libc6: $depends"
# ICU is opened at run time, not linked: the package still needs it.
printf '%s\n' "$depends" | tr ',' '\n' | grep -q '^ *libicu[0-9]' || fail "tessaloom: Depends lacks ICU: $depends"
dpkg-deb -I "$program" control | grep -qi qt && fail "tessaloom: its control data names Qt: $(dpkg-deb -I "$program" control)"
printf '%s\n' "$depends" | grep -qi 'x11\|xcb' && fail "tessaloom: it depends on X: $depends"
names "$recommends" libsqliteodbc || fail "tessaloom: Recommends lacks libsqliteodbc: $recommends"
# Each module's libraries are recommended, not depended on.
modules=$(cd "$build" && ls tessaloom-*.so 2>/dev/null || true)
for pair in msxml:libxml2 ado:libodbc2 x11:libx11-6 svn:libsvn1 mail:libgmime-3.0-0 services:libsystemd0; do
  module=tessaloom-${pair%%:*}.so library=${pair#*:}
  printf '%s\n' "$modules" | grep -qx "$module" || continue
  names "$recommends" "$library" || fail "tessaloom: Recommends lacks $library ($module): $recommends"
  names "$depends" "$library" && fail "tessaloom: Depends names $library ($module), which only the module needs"
done
wdepends=$(field "$window" Depends)
names "$wdepends" tessaloom || fail "tessaloom-window: Depends lacks tessaloom: $wdepends"
printf '%s\n' "$wdepends" | grep -q "tessaloom (= $version)" || fail "tessaloom-window: not this tessaloom: $wdepends"
names "$wdepends" libqt6widgets6 || fail "tessaloom-window: Depends lacks Qt: $wdepends"

# No maintainer scripts (nothing to run: no library on the linker's path).
for deb in "$program" "$window"; do
  members=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
  [ "$members" = "control md5sums " ] || fail "$(basename "$deb"): control members are: $members"
done

# Contents.
contents() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./|/|'; }
contents "$program" >"$work/program.txt"
contents "$window" >"$work/window.txt"
has() { grep -qx "$2" "$work/$1.txt" || fail "$1: no $2"; }
for file in /usr/bin/tessaloom /usr/share/man/man1/tessaloom.1.gz /usr/share/doc/tessaloom/copyright \
  /usr/share/doc/tessaloom/changelog.gz /usr/share/doc/tessaloom/README.md /usr/share/doc/tessaloom/docs/guide/README.md \
  /usr/share/doc/tessaloom/docs/reference/README.md /usr/share/doc/tessaloom/examples/guide/first-program.xml; do
  has program "$file"
done
for module in $modules; do has program "/usr/lib/tessaloom/$module"; done
window_files="/usr/bin/tessaloom-window /usr/share/doc/tessaloom-window/copyright
/usr/share/doc/tessaloom-window/changelog.gz /usr/share/man/man1/tessaloom-window.1.gz"
for file in $window_files; do
  has window "$file"
done
# Nothing in both, and only the window program (and its documents) in tessaloom-window.
grep -qx /usr/bin/tessaloom-window "$work/program.txt" && fail "tessaloom holds the window program"
printf '%s\n' $window_files >"$work/window-files.txt"
grep -v '/$' "$work/window.txt" | grep -v -x -F -f "$work/window-files.txt" >"$work/extra.txt" &&
  fail "tessaloom-window holds more: $(cat "$work/extra.txt")"
dpkg-deb -c "$window" | grep -q 'tessaloom-window.1.gz -> tessaloom.1.gz' || fail "tessaloom-window: its manual page is no link"

# The changelog of each package, and the manual page's footer, name this version.
for deb in "$program" "$window"; do
  package=$(field "$deb" Package)
  first=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/changelog.gz" | gzip -dc | head -n 1)
  case $first in
  "tessaloom ($version) "*) ;;
  *) fail "$package: the changelog starts \"$first\", not with version $version" ;;
  esac
done
footer=$(dpkg-deb --fsys-tarfile "$program" | tar -xO ./usr/share/man/man1/tessaloom.1.gz | gzip -dc | grep '^\.TH ')
case $footer in
*"\"tessaloom $version\""*) ;;
*) fail "the manual page's footer is not version $version: $footer" ;;
esac

# The manual page as man shows it, without a warning of the formatter.
dpkg-deb --fsys-tarfile "$program" | tar -xO ./usr/share/man/man1/tessaloom.1.gz >"$work/tessaloom.1.gz"
if MANWIDTH=80 LC_ALL=C.UTF-8 man -l -P cat --warnings=all "$work/tessaloom.1.gz" >"$work/man.txt" 2>"$work/man.err"; then
  [ -s "$work/man.err" ] && fail "man warns: $(cat "$work/man.err")"
  # The page is filled to its width: a phrase may stand across two lines.
  tr -s ' \n' '  ' <"$work/man.txt" >"$work/man.flat"
  for text in 'TESSALOOM(1)' NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' SIGNALS ENVIRONMENT 'SEE ALSO' \
    '-ReportPath DIR' '-Var NAME VALUE' 'a task failed (unattended' '128+N' 'SIGKILL 2 seconds later' \
    'LC_NUMERIC' 'XDG_CONFIG_HOME'; do
    grep -qF -e "$text" "$work/man.flat" || fail "the manual page has no \"$text\""
  done
else
  fail "man cannot show the manual page: $(cat "$work/man.err")"
fi

# Lintian. An override says why in a comment above it (a comment serves
# the overrides that follow it up to a blank line).
for deb in "$program" "$window"; do
  for overrides in $(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep '^\./usr/share/lintian/overrides/.'); do
    dpkg-deb --fsys-tarfile "$deb" | tar -xO "$overrides" | awk -v file="$overrides" '
      /^[ \t]*#/ { reason = 1; next }
      /^[ \t]*$/ { reason = 0; next }
      !reason { print file ": no reason above: " $0; bad = 1 }
      END { exit bad }' >"$work/overrides.txt" || fail "$(cat "$work/overrides.txt")"
  done
done
# CI runs the tests as root, which lintian refuses unless told.
if ! lintian --allow-root --no-cfg --fail-on error,warning "$program" "$window" >"$work/lintian.txt" 2>&1; then
  fail "lintian: $(cat "$work/lintian.txt")"
fi
exit $status
