#!/bin/sh
# Installs what building and testing volclone need (Debian).
set -eu
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq \
  cmake g++ make libgtest-dev dosfstools mtools fdisk nbdkit libnbd-bin fuse3 tmux mount \
  clang libclang-rt-14-dev xz-utils locales >/dev/null
