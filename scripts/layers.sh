#!/bin/sh
# Checks that every include of src/ points down the layers, never up:
#
#   src/volclone.cc          the executable: the program on the platform
#   src/main/                the program's main module, which uses
#   src/getvar/ src/dossys/ src/farmem/
#                            the program's own modules, which see of the
#                            platform only its DOS services (platform/dos/dos.h)
#                            and the layouts of DOS's records (dosrecords.h)
#   src/platform/host/       start-up and the host options, over
#   src/platform/dos/        the DOS: machine, services, memory, far heap,
#                            DOS's tables, over
#   src/platform/console/    the console: terminal, frames, formatter, codesets,
#                            English texts, and
#   src/platform/drives/     the drives: the drive interface, host drives, the
#                            cache, exclusion, over
#   src/platform/images/     the images: BPB, partition tables, containers and
#                            their detection, over
#   src/platform/base/       byte order, diagnostics' text, signals.
#
# The console and the drives know nothing of each other. Inside
# src/platform/images/ the files are in three layers of their own (below).
# Tests (*_test.cc) may include what they test from any layer. Prints each
# include that points up and fails; prints nothing and succeeds when there is
# none.
set -eu
cd "$(dirname "$0")/.."

# The folders a file in folder $1 may include from (relative to src/); a
# pattern of "platform/dos/dos.h" names one header.
allowed() {
  prog="main/ getvar/ dossys/ farmem/ platform/dos/dos.h platform/dos/dosrecords.h"
  case "$1" in
    platform/base) echo "platform/base/" ;;
    platform/images) echo "platform/base/ platform/images/" ;;
    platform/drives) echo "platform/base/ platform/images/ platform/drives/" ;;
    platform/console) echo "platform/base/ platform/console/" ;;
    platform/dos) echo "platform/base/ platform/images/ platform/drives/ platform/console/ platform/dos/" ;;
    platform/host) echo "platform/" ;;
    main) echo "$prog" ;;
    getvar) echo "getvar/ platform/dos/dos.h platform/dos/dosrecords.h" ;;
    dossys) echo "dossys/ platform/dos/dos.h platform/dos/dosrecords.h" ;;
    farmem) echo "farmem/ platform/dos/dos.h platform/dos/dosrecords.h" ;;
    .) echo "main/ platform/host/" ;;
    *) echo "" ;;
  esac
}

bad=0
for file in $(cd src && find . -name '*.h' -o -name '*.cc' | grep -v '_test\.cc$' | sed 's|^\./||' | sort); do
  folder=$(dirname "$file")
  case "$folder" in platform/*/*) folder=$(echo "$folder" | cut -d/ -f1-2) ;; esac
  ok=$(allowed "$folder")
  if [ -z "$ok" ]; then
    echo "layers: src/$file: its folder $folder/ has no place in the layers (scripts/layers.sh)"
    bad=1
    continue
  fi
  for inc in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "src/$file"); do
    fits=0
    for a in $ok; do
      case "$inc" in "$a"*) fits=1 ;; esac
    done
    if [ "$fits" -eq 0 ]; then
      echo "layers: src/$file includes \"$inc\", above its layer ($folder/ may include: $ok)"
      bad=1
    fi
  done
done
# The images, by the stems of their files (place.h and place.cc are
# "place"), lowest first. What they all share, each file including only those
# before it: the mapping's place, the medium and the linear map, the bytes of
# an image being made, the records of a sector 0 (the BPB names a master boot
# record), the sector map of D88 and NFD images, and new FAT volumes.
shared="place medium imagebytes mbr bpb sectormap fatvolume"
# The formats, over the shared files only: none knows another or detection.
formats="anex86 nhd d88 nfd pc98 mbrpartition"
# Detection, over both, each file including only those before it: the disk
# and its partition table, the hints of a failed detection, the probes.
detection="harddisk hints locate"

# The words of list $1 before the word $2.
before() {
  for w in $1; do
    [ "$w" = "$2" ] && return 0
    echo "$w"
  done
}

for file in $(cd src/platform/images && find . -name '*.h' -o -name '*.cc' | grep -v '_test\.cc$' |
              sed 's|^\./||' | sort); do
  stem=${file%.*}
  case " $shared " in *" $stem "*) ok=$(before "$shared" "$stem") ;; *)
  case " $formats " in *" $stem "*) ok=$shared ;; *)
  case " $detection " in *" $stem "*) ok="$shared $formats $(before "$detection" "$stem")" ;; *)
    echo "layers: src/platform/images/$file has no place in the layers of the images (scripts/layers.sh)"
    bad=1
    continue ;;
  esac ;; esac ;; esac
  for inc in $(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/images/\([^"]*\)\.h".*|\1|p' \
               "src/platform/images/$file"); do
    fits=0
    for a in $stem $ok; do
      [ "$inc" = "$a" ] && fits=1
    done
    if [ "$fits" -eq 0 ]; then
      echo "layers: src/platform/images/$file includes \"platform/images/$inc.h\", above its layer" \
           "(it may include: $(echo $stem $ok))"
      bad=1
    fi
  done
done
exit "$bad"
