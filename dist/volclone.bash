# bash completion for volclone                            -*- shell-script -*-
#
# Host options and their values, file names after --drive L=, drive letters
# and the program's switches. Installed as
# share/bash-completion/completions/volclone, where bash-completion loads it
# when volclone is first completed; it needs nothing of bash-completion.

# The host options, each with what its value completes to: a list of words,
# or one of the kinds that _volclone_value knows (drive, geometry, memory,
# file); empty for an option that takes no value.
declare -gA _volclone_options=(
  [--drive]=drive
  [--geometry]=geometry
  [--read-marked]=
  [--dos-version]="2.11 3.30 4.01 5.00 6.22"
  [--memory]=memory
  [--encoding]="auto sjis utf-8 euc-jp cp932"
  [--lang]="auto ja en"
  [--progress]="auto all last none"
  [--direct]=
  [--allow-busy]=
  [--no-frames]=
  [--blank]=file
  [--like]=file
  [--size]="360K 640K 720K 1.2M 1.23M 1.44M 2.88M"
  [--format]="raw fdi d88 nfd hdi nhd"
  [--help]=
  [--version]=
)
_volclone_switches="/V /F /P /N /B /I /L"

# COMPREPLY: the words given that begin with $cur. Bash replaces only the
# part of the word after its last COMP_WORDBREAKS character (=, :, @), so
# that much of $cur is taken off each word.
_volclone_reply() {
  local breaks=${COMP_WORDBREAKS//[[:space:]]/} keep=$cur w
  [[ -n $breaks ]] && keep=${cur##*["$breaks"]}
  local drop=${cur:0:${#cur}-${#keep}}
  COMPREPLY=()
  for w in "$@"; do
    [[ $w == "$cur"* ]] && COMPREPLY+=("${w#"$drop"}")
  done
  return 0
}

# The files and folders whose names begin with $2, each after $1; readline
# quotes them and marks a folder with a slash.
_volclone_files() {
  local f files choices=()
  mapfile -t files < <(compgen -f -- "$2")
  for f in "${files[@]}"; do choices+=("$1$f"); done
  _volclone_reply "${choices[@]}"
  compopt -o filenames 2>/dev/null
}

# The value of host option $1, typed as $cur after the prefix $2 ("" when
# the value is a word of its own, "--drive=" when it follows the option);
# $words and $cur are those of _volclone.
_volclone_value() {
  local option=$1 prefix=$2 value=${cur#"$2"} l choices=() kind=${_volclone_options[$1]}
  case $kind in
    drive | geometry)
      if [[ $value != *=* ]]; then
        for l in {A..Z}; do choices+=("$prefix$l="); done
        _volclone_reply "${choices[@]}"
        compopt -o nospace 2>/dev/null
      elif [[ $kind == drive && $value != *@@* ]]; then
        _volclone_files "$prefix${value%%=*}=" "${value#*=}"
      fi
      ;;
    file)
      _volclone_files "$prefix" "$value"
      ;;
    memory)
      # The most the program allows, from its own help.
      local most
      most=$("${words[0]}" --help 2>/dev/null |
        sed -n 's/.*--memory KB .* 0 to \([0-9]*\).*/\1/p')
      [[ -n $most ]] && _volclone_reply "$prefix$most"
      ;;
    *)
      for l in $kind; do choices+=("$prefix$l"); done
      _volclone_reply "${choices[@]}"
      ;;
  esac
}

_volclone() {
  local IFS=$' \t\n' words cur i n ended=0 pending= drives=0 letters=()
  # The words up to the cursor, split at blanks only, so that A=PATH and
  # A: are one word each whatever COMP_WORDBREAKS holds.
  read -ra words <<<"${COMP_LINE:0:COMP_POINT}"
  [[ ${COMP_LINE:0:COMP_POINT} == *[[:space:]] || ${#words[@]} -eq 0 ]] && words+=("")
  n=${#words[@]}
  cur=${words[n - 1]}
  COMPREPLY=()
  # What the words before it are: host options (and whether the last of
  # them waits for its value), drive mappings, drive arguments.
  for ((i = 1; i < n - 1; i++)); do
    local w=${words[i]}
    if [[ $ended == 1 || $w != --* ]]; then
      [[ $w != [/-]* ]] && drives=$((drives + 1))
    elif [[ $w == -- ]]; then
      ended=1
    elif [[ $w == --drive=* ]]; then
      letters+=("${w:8:1}")
    elif [[ -n ${_volclone_options[$w]:-} ]]; then
      if ((i == n - 2)); then
        pending=$w
      else
        [[ $w == --drive ]] && letters+=("${words[i + 1]:0:1}")
        ((i++))
      fi
    fi
  done

  if [[ -n $pending ]]; then
    _volclone_value "$pending" ""
  elif [[ $ended == 0 && $cur == --*=* ]]; then
    [[ -n ${_volclone_options[${cur%%=*}]:-} ]] && _volclone_value "${cur%%=*}" "${cur%%=*}="
  elif [[ $ended == 0 && $cur == -* && $cur != -[A-Za-z]* ]]; then
    _volclone_reply "${!_volclone_options[@]}" --
  elif [[ $cur == [/-]* ]]; then
    _volclone_reply $_volclone_switches ${_volclone_switches//\//-}
  elif ((drives < 2)); then
    # Drive letters: those mapped so far, or every letter; in the case typed.
    local l choices=()
    ((${#letters[@]})) || letters=({A..Z})
    for l in "${letters[@]}"; do
      if [[ $cur == [a-z]* ]]; then choices+=("${l,}:"); else choices+=("${l^}:"); fi
    done
    _volclone_reply "${choices[@]}"
  else
    _volclone_reply $_volclone_switches
  fi
  return 0
}
complete -F _volclone volclone
