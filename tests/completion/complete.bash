# Completes a command line the way bash does when TAB is pressed at its end,
# using cresk's own completion script, and prints COMPREPLY one per line.
# Usage: bash complete.bash 'cresk test --'
# The cresk to test must come first in PATH.

source <(cresk completion bash) || exit 1

# Split the line as readline does with the default word breaks: at blanks,
# with "=" and ":" words of their own.
COMP_LINE=$1
COMP_POINT=${#COMP_LINE}
COMP_WORDS=()
word=""
for ((i = 0; i < ${#COMP_LINE}; i++)); do
    c=${COMP_LINE:i:1}
    case $c in
        " ")
            [[ -n $word ]] && COMP_WORDS+=("$word")
            word=""
            ;;
        "=" | ":")
            [[ -n $word ]] && COMP_WORDS+=("$word")
            COMP_WORDS+=("$c")
            word=""
            ;;
        *) word+=$c ;;
    esac
done
if [[ -n $word || $COMP_LINE == *" " ]]; then COMP_WORDS+=("$word"); fi
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))

# Call whatever function the script registered for cresk.
registered=$(complete -p cresk) || exit 1
function=${registered#*-F }
function=${function%% *}
COMPREPLY=()
"$function"
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
