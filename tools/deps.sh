#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when one is missing.
#   tools/deps.sh [fuzz]     fuzz: also lld (tools/fuzz.sh)
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config ccache mold
      libgtest-dev libgmock-dev libbenchmark-dev
      libicu-dev libexpat1-dev
      libxml2-dev libxslt1-dev
      qt6-base-dev libxcb1-dev libxcb-xtest0-dev xvfb xauth)
# Locale sources: a test makes de_DE.UTF-8 with localedef in a folder of its own.
pkgs+=(locales)
# Databases: unixODBC with the SQLite and PostgreSQL drivers; the server only for tests.
pkgs+=(unixodbc-dev libsqliteodbc postgresql odbc-postgresql)
# Simulated input and the clipboard: Xlib with XTest and XFixes.
pkgs+=(libx11-dev libxtst-dev libxfixes-dev)
# The registry's hives.
pkgs+=(libsqlite3-dev)
# ShellExecute hands documents and URLs to xdg-open.
pkgs+=(xdg-utils)
# Window commands: a window manager for the tests, xwininfo for the benchmark.
pkgs+=(openbox x11-utils)
# The working-copy revision object: libsvn, and the client for the test fixtures.
pkgs+=(libsvn-dev subversion liblz4-dev libutf8proc-dev)
# Shell links are desktop entries; the tests check them with desktop-file-validate
# and launch them with gio.
pkgs+=(desktop-file-utils libglib2.0-bin)
# Volumes through libblkid (test images made by mkfs.ext4).
pkgs+=(libblkid-dev e2fsprogs)
# Network shares are mounted by mount.cifs.
pkgs+=(cifs-utils)
# Services over systemd's D-Bus API; the tests run a private bus.
pkgs+=(libsystemd-dev dbus-daemon)
# Mail: GMime for the MIME codecs, OpenSSL for TLS (and the tests' certificates).
pkgs+=(libgmime-3.0-dev libssl-dev)
# cpack -G DEB finds the package's dependencies with dpkg-shlibdeps and file.
pkgs+=(dpkg-dev file)
# The manual page is made with gzip and checked with man.
pkgs+=(gzip man-db groff-base)
# The package test checks the packages as Debian would, with lintian.
pkgs+=(lintian)
# Every source is compiled with clang too (tools/clang-check.sh, in python3),
# with the sanitizers' flags; the fuzzers link with libFuzzer and lld.
pkgs+=(clang libclang-rt-14-dev python3)
if [ "${1:-}" = fuzz ]; then
  pkgs+=(lld)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Tests start their own throwaway PostgreSQL server: no system cluster is made.
  mkdir -p /etc/postgresql-common/createcluster.d
  echo 'create_main_cluster = false' >/etc/postgresql-common/createcluster.d/no-main-cluster.conf
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
