#!/bin/sh
# Installs, on Debian or Ubuntu, what volclone needs, and says what:
#   sh scripts/deps.sh          building it and running the demo: a C++20
#                               compiler, CMake, make, dosfstools and mtools
#   sh scripts/deps.sh --tests  also what the tests need: GoogleTest, clang
#                               for the fuzzer, nbdkit and nbdfuse for injected
#                               I/O errors, tmux, locale sources, python3 for
#                               the tests' container writer, losetup and
#                               mkfs.ext2 for the busy-device tests, and the rest
#   sh scripts/deps.sh --package  also what making and trying the Debian
#                               package needs (scripts/package.sh): dpkg-dev
#                               and file for dpkg-shlibdeps, man-db, locales,
#                               bash-completion
# Packages already installed are not installed again.
set -eu
build="cmake g++ make dosfstools mtools"
package="dpkg-dev file man-db locales bash-completion"
tests="libgtest-dev fdisk nbdkit libnbd-bin fuse3 tmux mount clang libclang-rt-14-dev xz-utils locales python3 util-linux e2fsprogs"
case "${1:-}" in
  "") packages=$build what="building volclone and running its demo" ;;
  --tests) packages="$build $tests" what="building and testing volclone" ;;
  --package) packages="$build $package" what="making and trying the volclone package" ;;
  *) echo "usage: sh scripts/deps.sh [--tests|--package]" >&2; exit 2 ;;
esac
if ! command -v dpkg-query >/dev/null; then
  echo "deps: not a Debian system; $what needs (by their Debian names):" $packages
  exit 0
fi
missing=
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing="$missing $p"
done
if [ -z "$missing" ]; then
  echo "deps: installed already for $what:" $packages
  exit 0
fi
if ! command -v apt-get >/dev/null; then
  echo "deps: no apt-get here; $what needs:$missing" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
echo "deps: installing for $what:$missing"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null
