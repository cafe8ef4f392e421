# bash completion for kavri                                 -*- shell-script -*-
#
# kavri itself knows the candidates: it is asked with "help -c" and the words typed so far,
# the one under the cursor included (possibly empty), and prints every word that may stand
# there. Matching against what is typed is done here.

_kavri()
{
    local cur words cword
    # "=" and ":" must not split words: kavri counts argument positions.
    _get_comp_words_by_ref -n =: cur words cword || return

    local out
    out=$("$1" help -c "${words[@]:1:cword}" 2>/dev/null)

    # read, unlike compgen -W or an unquoted expansion, neither expands nor globs the words.
    local -a candidates
    local IFS=$' \t\n'
    read -r -d '' -a candidates <<<"$out"

    COMPREPLY=()
    local c
    for c in "${candidates[@]}"; do
        [[ $c == "$cur"* ]] && COMPREPLY+=("$c")
    done

    # Readline replaces only the part after the last "=" or ":" of the word.
    local head=${cur%"${cur##*[=:]}"}
    if [[ -n $head ]]; then
        COMPREPLY=("${COMPREPLY[@]#"$head"}")
    fi
} &&
    complete -F _kavri kavri

# ex: filetype=sh
