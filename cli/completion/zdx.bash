# bash completion for zdx
_zdx() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} word expand=
  # "--threads=2": bash splits the word at '=' (COMP_WORDBREAKS), so the option is the word
  # before the '='; where it does not split, the value is what follows the '='.
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == --output=* || $cur == --threads=* ]]; then
    prev=${cur%%=*}
    cur=${cur#*=}
  fi
  case $prev in
    -o | --output)
      compopt -o filenames
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    -T | --threads)
      mapfile -t COMPREPLY < <(compgen -W "0 1 2 4 8 $(nproc 2>/dev/null)" -- "$cur")
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "-c --stdout -d --decompress -z --compress -k --keep --rm
      -o --output= -r --recursive -f --force -t --test -l --list -q --quiet -v --verbose
      -T --threads= --fast --best -h --help -V --version --" -- "$cur")
    [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace
    return
  fi
  # Expanding, checking or listing: only .zdx files (and folders to walk into).
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case $word in
      --) break ;;
      --decompress | --test | --list) expand=1 ;;
      --*) ;;
      -*[dtl]*) expand=1 ;;
    esac
  done
  compopt -o filenames
  if [[ -n $expand ]]; then
    mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.[zZ][dD][xX]' -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -F _zdx zdx
