# The scan options checked before anything is installed or built, so this uses bash alone (no
# python3, nothing the setup installs). Sourced by scripts/scan.sh:
#
#   . scripts/scan_options.sh
#   check_scan_options ROOT [ARGUMENT...]    # 0, or 2 with the reason on standard error
#
# The option names come from the scan command's usage text (tools/scan/usage.txt); the values are
# held to the scan command's own rules (tools/scan/scan_options.cpp), as tools/main_job.py does.
# --server-arg ARG and --server-arg=ARG belong to the job and may stand anywhere before "--".

scan_option_error() {
  echo "scan: $1" >&2
  return 2
}

# True when $1 is 1 to 9 ASCII digits whose number lies from $2 to $3.
scan_option_number() {
  [[ $1 =~ ^[0123456789]{1,9}$ ]] && (( 10#$1 >= $2 && 10#$1 <= $3 ))
}

# A size in bytes, with an optional K, M or G (KiB, MiB, GiB): above 0 and below 2^64 bytes.
scan_option_size() {
  local digits=$1 shift_bits=0
  case ${1: -1} in
    [kK]) shift_bits=10 ;;
    [mM]) shift_bits=20 ;;
    [gG]) shift_bits=30 ;;
  esac
  [ "$shift_bits" = 0 ] || digits=${1%?}
  [[ $digits =~ ^[0123456789]{1,15}$ ]] || return 1
  (( 10#$digits > 0 )) || return 1
  # 15 digits are below 2^64 as bytes and as KiB; MiB and GiB need the bound.
  [ "$shift_bits" -lt 20 ] || (( 10#$digits < (1 << (64 - shift_bits)) ))
}

scan_option_engines() {
  local rest="$1," word
  [ -n "$1" ] || return 1
  while [ -n "$rest" ]; do
    word=${rest%%,*}
    rest=${rest#*,}
    case ${word,,} in nd|qm|qh|all) ;; *) return 1 ;; esac
  done
}

scan_option_value() {  # scan_option_value NAME VALUE
  case $1 in
    --engines) scan_option_engines "$2" || scan_option_error "$1 takes a comma-separated list of nd, qm, qh or all, not \"$2\"" ;;
    --batch-size) scan_option_number "$2" 1 10000 || scan_option_error "$1 takes a number from 1 to 10000, not \"$2\"" ;;
    --batch-timeout) scan_option_number "$2" 1 86400 || scan_option_error "$1 takes a number of seconds from 1 to 86400, not \"$2\"" ;;
    --max-filesize) scan_option_size "$2" || scan_option_error "$1 takes a size in bytes with an optional K, M or G, not \"$2\"" ;;
    *) [ -n "$2" ] || scan_option_error "$1 takes a value, not \"$2\"" ;;
  esac
}

check_scan_options() {
  local usage="$1/tools/scan/usage.txt" line form name flags=" " valued=" " argument
  shift
  # "  -i, --infected  ..." and "  --log=FILE  ...": the names, and whether each takes a value.
  while IFS= read -r line; do
    [[ $line =~ ^\ \ ((-[[:alnum:]_],\ )?--[a-z-]+(=[A-Z]+)?)[[:space:]] ]] || continue
    form=${BASH_REMATCH[1]}
    if [[ $form == *=* ]]; then
      valued+="${form%%=*} "
    else
      flags+="${form//, / } "
    fi
  done <"$usage" || { scan_option_error "cannot read $usage"; return; }
  while [ $# -gt 0 ]; do
    argument=$1
    shift
    case $argument in
      --) return 0 ;;
      -|[!-]*|'') continue ;;
      --server-arg=*) continue ;;
      --server-arg) [ $# -gt 0 ] || { scan_option_error "--server-arg needs a value"; return; }; shift; continue ;;
    esac
    name=${argument%%=*}
    if [[ $valued == *" $name "* ]]; then
      if [ "$name" = "$argument" ]; then
        [ $# -gt 0 ] || { scan_option_error "$name needs a value"; return; }
        scan_option_value "$name" "$1" || return
        shift
      else
        scan_option_value "$name" "${argument#*=}" || return
      fi
    elif [ "$name" != "$argument" ] || [[ $flags != *" $name "* ]]; then
      scan_option_error "unknown option \"$argument\" (scripts/scan.sh --help lists them)"
      return
    fi
  done
  return 0
}
