# bash completion for kavri                                 -*- shell-script -*-
#
# kavri itself knows the candidates: it is asked with "help -c" and the words typed so far,
# the one under the cursor included (possibly empty), and prints every word that may stand
# there. Matching against what is typed, and quoting what is inserted, is done here.
#
# Candidates are outside data (a table or database name is chosen by whoever made it), and
# bash inserts a function's answers as they are. So each one is quoted here for the spot it
# goes to; typed words are dequoted by hand; nothing typed or answered is ever evaluated.

# Sets REPLY to WORD as the shell would pass it (quotes and backslashes removed, a leading ~
# and $NAME expanded; $(...) and `...` stay as typed) and _kavri_open to the quote still open
# at its end: "", "'", '"' or "$" (for $'...').
_kavri_dequote()
{
    local w=$1 out= q= c name body
    local -i i n=${#1}
    if [[ $w == "~" || $w == "~/"* ]]; then
        out=$HOME
        i=1
    else
        i=0
    fi
    for (( ; i < n; i++)); do
        c=${w:i:1}
        case $q in
            "'")
                if [[ $c == "'" ]]; then q=; else out+=$c; fi
                continue
                ;;
            "$")
                if [[ $c == "'" ]]; then
                    q=
                    printf -v body '%b' "$body"
                    out+=$body
                elif [[ $c == "\\" && ${w:i+1:1} == [\'\"] ]]; then
                    body+=${w:i+1:1}
                    i+=1
                elif [[ $c == "\\" ]]; then
                    body+=${w:i:2}
                    i+=1
                else
                    body+=$c
                fi
                continue
                ;;
            '"')
                if [[ $c == '"' ]]; then
                    q=
                    continue
                elif [[ $c == "\\" ]]; then
                    if [[ ${w:i+1:1} == [\$\`\"\\] ]]; then i+=1; fi
                    out+=${w:i:1}
                    continue
                fi
                ;;
            *)
                case $c in
                    "'") q="'" && continue ;;
                    '"') q='"' && continue ;;
                    "\\")
                        i+=1
                        out+=${w:i:1}
                        continue
                        ;;
                    "$")
                        if [[ ${w:i+1:1} == "'" ]]; then
                            q="$" body=
                            i+=1
                            continue
                        elif [[ ${w:i+1:1} == '"' ]]; then
                            q='"'
                            i+=1
                            continue
                        fi
                        ;;
                esac
                ;;
        esac
        # Here c is an unquoted or double-quoted character; $NAME and ${NAME} are looked up
        # by name, never evaluated.
        if [[ $c == "$" && ${w:i+1} =~ ^(\{([A-Za-z_][A-Za-z0-9_]*)\}|([A-Za-z_][A-Za-z0-9_]*)) ]]; then
            name=${BASH_REMATCH[2]}${BASH_REMATCH[3]}
            out+=${!name-}
            i+=${#BASH_REMATCH[1]}
        else
            out+=$c
        fi
    done
    [[ $q == "$" ]] && printf -v body '%b' "$body" && out+=$body
    REPLY=$out
    _kavri_open=$q
}

# Whether the character at index $2 of $1 is quoted, as bash judges it when readline looks
# for the start of the word to complete.
_kavri_quoted()
{
    local w=$1 c
    local -i i=0 at=$2 n=${#1}
    while ((i < at)); do
        c=${w:i:1}
        if [[ $c == "\\" ]]; then
            i+=2
        elif [[ $c == "'" ]]; then
            i+=1
            while ((i < n)) && [[ ${w:i:1} != "'" ]]; do i+=1; done
            i+=1
        elif [[ $c == '"' ]]; then
            i+=1
            while ((i < n)) && [[ ${w:i:1} != '"' ]]; do
                [[ ${w:i:1} == "\\" ]] && i+=1
                i+=1
            done
            i+=1
        else
            i+=1
            continue
        fi
        ((i > at)) && return 0
    done
    return 1
}

# Sets _kavri_start to where in the word under the cursor ($1) readline begins the text it
# replaces, and _kavri_closes to 1 when readline itself closes the quote open there: after
# a quote still open, or else after the last unquoted "=" or ":" (quotes break no word).
_kavri_text_start()
{
    local w=$1 c q=
    local -i i n=${#1} pass=0 start=-1
    for ((i = 0; i < n; i++)); do
        c=${w:i:1}
        if ((pass)); then
            pass=0
        elif [[ $q != "'" && $c == "\\" ]]; then
            pass=1
        elif [[ -n $q ]]; then
            [[ $c == "$q" ]] && q=
        elif [[ $c == [\'\"] ]]; then
            q=$c start=i+1
        fi
    done
    if [[ -n $q ]]; then
        _kavri_start=$start _kavri_closes=1
        return
    fi
    _kavri_closes=0
    local breaks=${COMP_WORDBREAKS//[[:space:]\'\"]/}
    for ((i = n - 1; i >= 0; i--)); do
        c=${w:i:1}
        [[ -n $c && $breaks == *"$c"* ]] || continue
        _kavri_quoted "$w" "$i" || break
    done
    _kavri_start=$((i + 1))
}

# Sets REPLY to the text to insert for the rest $1 of a candidate, quoted for context $2 (as
# _kavri_open). $3 is 1 when readline found that quote open and so closes it itself; then it
# also replaces the opening quote when the text inserted begins with it.
_kavri_quote()
{
    local rest=$1 q=$2
    case $q in
        "'")
            REPLY=${rest//"'"/"'\\''"}
            ;;
        "$")
            rest=${rest//"\\"/"\\\\"}
            REPLY=${rest//"'"/"\\'"}
            ;;
        '"')
            rest=${rest//"\\"/"\\\\"}
            rest=${rest//'$'/'\$'}
            rest=${rest//'`'/'\`'}
            rest=${rest//'"'/'\"'}
            # A backslash does not keep ! from history expansion inside double quotes.
            REPLY=${rest//'!'/'"\!"'}
            ;;
        *)
            if [[ -n $rest ]]; then printf -v REPLY '%q' "$rest"; else REPLY=; fi
            return
            ;;
    esac
    local close=${q/"$"/"'"}
    if (($3)); then
        [[ $REPLY == "$q"* ]] && REPLY=$q$REPLY
        # Readline takes a text that ends in the quote for one it has closed already.
        [[ $REPLY == *"$close" ]] && REPLY+=$close
    else
        REPLY+=$close
    fi
}

# Runs kavri and sets REPLY to what it printed: at most 1 MiB, within 5 s. A listing without
# end is cut there, a stuck program is given up, and a child that outlives kavri while
# holding its output does not hold the TAB.
_kavri_ask()
{
    local LC_ALL=C line part= fd pid state
    local -a lines=()
    local -i rc cut=1 size=0 limit=1048576 deadline now
    exec {fd}< <("$@" </dev/null 2>/dev/null) || return
    pid=$!
    now=${EPOCHREALTIME:+${EPOCHREALTIME/[.,]/}}
    deadline=${now:-$((SECONDS * 1000000))}+5000000
    # Line by line: read -N loses a byte now and then when its time runs out.
    while ((size < limit)); do
        IFS= read -r -t 0.2 -u "$fd" line
        rc=$?
        part+=$line
        size+=${#line}
        if ((rc == 0)); then
            lines+=("$part")
            part=
            size+=1
            continue
        elif ((rc <= 128)); then
            lines+=("$part") # the end of the answer
            part= cut=0
            break
        fi
        now=${EPOCHREALTIME:+${EPOCHREALTIME/[.,]/}}
        ((${now:-$((SECONDS * 1000000))} < deadline)) || break
        # Silent for a while: once kavri has gone, nothing more belongs to its answer.
        state=
        read -r _ _ state _ 2>/dev/null </proc/"$pid"/stat
        if [[ $state == Z ]] || ! kill -0 "$pid" 2>/dev/null; then
            lines+=("$part")
            part= cut=0
            break
        fi
    done
    exec {fd}<&-
    # Cut short, the last line may be part of one; it is left out.
    ((cut)) && kill "$pid" 2>/dev/null
    REPLY=${lines[*]}
}

_kavri()
{
    local cur prev words cword
    # "=" and ":" must not split words: kavri counts argument positions. A redirection's
    # target is completed here as a file name, and redirections leave the words.
    _init_completion -n =: || return

    # The words as kavri will get them.
    local -a args=()
    local -i i
    for ((i = 1; i < cword; i++)); do
        _kavri_dequote "${words[i]}"
        args+=("$REPLY")
    done
    _kavri_dequote "$cur"
    local typed=$REPLY
    args+=("$typed")

    _kavri_ask "$1" help -c "${args[@]}"

    # read, unlike compgen -W or an unquoted expansion, neither expands nor globs the words.
    local -a candidates
    local IFS=$' \t\n'
    read -r -d '' -a candidates <<<"$REPLY"

    COMPREPLY=()
    if ((${#candidates[@]} == 0)); then
        # kavri has nothing to offer here: a file name may do.
        compopt -o default 2>/dev/null
        return
    fi

    # What readline keeps of the word, and so what each candidate's insertion starts after.
    _kavri_text_start "$cur"
    local start=$_kavri_start closes=$_kavri_closes
    _kavri_dequote "${cur:0:start}"
    local kept=$REPLY open=$_kavri_open

    local c
    for c in "${candidates[@]}"; do
        [[ $c == "$typed"* && $c == "$kept"* ]] || continue
        _kavri_quote "${c:${#kept}}" "$open" "$closes"
        COMPREPLY+=("$REPLY")
    done
} &&
    complete -F _kavri kavri

# ex: filetype=sh
