# Runs cresk's zsh completion function for a command line outside the line
# editor: the completion system's functions that would draw the answer are
# replaced by ones that print it, one candidate per line ("<files>" and
# "<dirs>" when file or directory names would be offered).
# Usage: zsh -f complete.zsh 'cresk test --'
# The cresk to test must come first in PATH.

autoload -U compinit && compinit -u -D
source <(cresk completion zsh) || exit 1
function=${_comps[cresk]}
[[ -n $function ]] || { print -u2 "nothing registered for cresk"; exit 1; }

_describe() {
  [[ $1 == -t ]] && shift 2
  local entry
  for entry in "${(@P)2}"; do print -r -- "${entry%%:*}"; done
}
_files() { [[ $1 == -/ ]] && print -r -- "<dirs>" || print -r -- "<files>"; }
compset() { [[ $1 == -P ]] && PREFIX=${PREFIX#*=}; }

words=("${(@z)1}")
[[ $1 == *" " ]] && words+=("")
CURRENT=${#words}
PREFIX=${words[CURRENT]}
"$function"
