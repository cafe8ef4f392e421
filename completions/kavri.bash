# bash completion for kavri                                 -*- shell-script -*-
#
# kavri itself knows the candidates: it is asked with "help -c" and the words typed so far,
# the one under the cursor included (possibly empty), and prints every word that may stand
# there. Matching against what is typed, and quoting what is inserted, is done here.
#
# Candidates are outside data (a table or database name is chosen by whoever made it), and
# readline inserts a function's answers as they are. So this script fails closed: it offers
# a candidate only where it knows for certain what the line will mean once readline has put
# it in, and otherwise offers nothing. Nothing typed or answered is ever evaluated.
#
# How readline puts an answer in, for a function without "-o filenames" (readline's
# rl_complete_internal): it replaces the text from where it found the word to start ($2 of
# the function) up to the cursor with the answer, or with the longest prefix the answers
# share when there are several; for a single answer it then appends the quote it found
# open, unless the answer ends with it, and a blank. So the line ends up as what was typed
# before $2, then the answer, then perhaps the closing quote. The answer is written so that
# this reads back as the candidate, as one literal word:
# - with no quote open, every byte outside a small safe set gets a backslash; a backslash
#   makes any byte but a newline literal, and none is ever a newline;
# - inside an open quote, only candidates whose rest needs no quoting there are offered;
# - no $'...' or $"..." form is ever written (printf %q writes them, and readline reads a
#   \' in them as the end of the quote), and a line holding $', $", ` or $( gets nothing,
#   since bash and readline then disagree about where quotes and words begin;
# - a typed word outside the grammar of _kavri_parse gets nothing.
# bash's own quoting of file names ("-o filenames") is not used: it treats each answer as
# a path (a "/" after a directory's name, ~ expanded inside quotes, only the last path
# element listed).

# Sets REPLY to an earlier WORD as kavri will get it (quotes and backslashes removed, a
# leading ~ and $NAME expanded, $(...) and `...` left as typed). Only what kavri is asked
# depends on it.
_kavri_dequote()
{
    local w=$1 out= q= c name
    local -i i n=${#1}
    if [[ $w == "~" || $w == "~/"* ]]; then
        out=$HOME
        i=1
    else
        i=0
    fi
    for (( ; i < n; i++)); do
        c=${w:i:1}
        if [[ $q == "'" ]]; then
            if [[ $c == "'" ]]; then q=; else out+=$c; fi
            continue
        elif [[ $q == '"' ]]; then
            if [[ $c == '"' ]]; then
                q=
                continue
            elif [[ $c == "\\" ]]; then
                if [[ ${w:i+1:1} == [\$\`\"\\] ]]; then i+=1; fi
                out+=${w:i:1}
                continue
            fi
        else
            case $c in
                "'" | '"') q=$c && continue ;;
                "\\")
                    i+=1
                    out+=${w:i:1}
                    continue
                    ;;
            esac
        fi
        # $NAME and ${NAME} are looked up by name, never evaluated.
        if [[ $c == "$" && ${w:i+1} =~ ^(\{([A-Za-z_][A-Za-z0-9_]*)\}|([A-Za-z_][A-Za-z0-9_]*)) ]]; then
            name=${BASH_REMATCH[2]}${BASH_REMATCH[3]}
            out+=${!name-}
            i+=${#BASH_REMATCH[1]}
        else
            out+=$c
        fi
    done
    REPLY=$out
}

# Reads the word under the cursor as typed up to it ($1) in the one grammar this script
# understands, and returns 1 for anything else: unquoted bytes of a safe set (no expansion,
# glob, brace, comment or history character), backslash pairs, '...' and "..." whose
# content needs no escape, the last of them perhaps still open. Sets REPLY to the word's
# value, _kavri_open to the quote left open ("", "'" or '"') and _kavri_at to the index
# just after that quote.
_kavri_parse()
{
    local w=$1 out= q= c hi=$'\x80-\xff'
    local -i i n=${#1}
    _kavri_at=0
    for ((i = 0; i < n; i++)); do
        c=${w:i:1}
        if [[ $q == "'" ]]; then
            if [[ $c == "'" ]]; then q=; else out+=$c; fi
        elif [[ $q == '"' ]]; then
            case $c in
                '"') q= ;;
                [\\\$\`!]) return 1 ;;
                *) out+=$c ;;
            esac
        else
            case $c in
                "'" | '"') q=$c _kavri_at=i+1 ;;
                "\\")
                    ((i + 1 < n)) || return 1
                    i+=1
                    out+=${w:i:1}
                    ;;
                [A-Za-z0-9_./,+@%=:$hi-]) out+=$c ;;
                *) return 1 ;;
            esac
        fi
    done
    REPLY=$out
    _kavri_open=$q
}

# Sets REPLY to the quote readline finds open at the end of the line $1, scanning it as
# readline's _rl_find_completion_word does: from its start, a backslash passes the next
# byte except inside '...', and a quote lasts until the same quote.
_kavri_rl_open()
{
    local l=$1 c q=
    local -i i n=${#1} pass=0
    REPLY=
    [[ $l == *[\\\'\"]* ]] || return 0
    for ((i = 0; i < n; i++)); do
        c=${l:i:1}
        if ((pass)); then
            pass=0
        elif [[ $q != "'" && $c == "\\" ]]; then
            pass=1
        elif [[ -n $q ]]; then
            [[ $c == "$q" ]] && q=
        elif [[ $c == [\'\"] ]]; then
            q=$c
        fi
    done
    REPLY=$q
}

# Sets REPLY to $1 with a backslash before every byte outside the safe set.
_kavri_escape()
{
    local s=$1 out= c hi=$'\x80-\xff'
    local -i i
    if [[ $s != *[!A-Za-z0-9_./,+@%$hi-]* ]]; then
        REPLY=$s
        return
    fi
    for ((i = 0; i < ${#s}; i++)); do
        c=${s:i:1}
        case $c in
            [A-Za-z0-9_./,+@%$hi-]) out+=$c ;;
            *) out+="\\$c" ;;
        esac
    done
    REPLY=$out
}

# Runs kavri and sets REPLY to what it printed: at most 1 MiB, within 5 s from the start
# whatever kavri prints. A listing without end is cut there and kavri is killed, a stuck
# program is given up, and a child that outlives kavri while holding its output does not
# hold the TAB. Ctrl-C ends the wait the same way: no process or descriptor is left.
_kavri_ask()
{
    local LC_ALL=C line part= fd pid state t
    local -a lines=()
    local -i rc cut=1 size=0 limit=1048576 deadline now left
    # kavri itself, not a subshell, is the process read from, so that it can be ended; a
    # shell function wrapping kavri cannot be run in its place.
    if declare -F -- "$1" >/dev/null; then
        exec {fd}< <("$@" </dev/null 2>/dev/null) || return
    else
        exec {fd}< <(exec "$@" </dev/null 2>/dev/null) || return
    fi
    pid=$! _kavri_pid=$!
    now=${EPOCHREALTIME:+${EPOCHREALTIME/[.,]/}}
    deadline=${now:-$((SECONDS * 1000000))}+5000000
    while ((size < limit)); do
        now=${EPOCHREALTIME:+${EPOCHREALTIME/[.,]/}}
        left=deadline-${now:-$((SECONDS * 1000000))}
        ((left > 0)) || break
        # A short wait, so that a kavri gone while its child holds the output is noticed.
        ((left > 200000)) && left=200000
        printf -v t "0.%06d" "$left"
        # Line by line: read -N loses a byte now and then when its time runs out. A read
        # that times out keeps what it had read.
        IFS= read -r -t "$t" -n $((limit - size)) -u "$fd" line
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
        # Silent for a while: once kavri has gone, nothing more belongs to its answer.
        state=
        read -r _ _ state _ 2>/dev/null </proc/"$pid"/stat
        if [[ $state == Z ]] || ! kill -0 "$pid" 2>/dev/null; then
            lines+=("$part")
            part= cut=0
            break
        fi
    done
    ((cut)) && kill -KILL "$pid" 2>/dev/null
    exec {fd}<&-
    REPLY=${lines[*]}
    # Cut short, the last word may be part of one; it is left out.
    ((cut)) && [[ $REPLY != *[[:space:]] ]] && REPLY=${REPLY%${REPLY##*[[:space:]]}}
    return 0
}

# Sets the array _kavri_words to the words of kavri's answer $2 that begin with $1 and are
# valid UTF-8 without control characters (C0, DEL, C1): an administrator types no other,
# and a terminal may take one for a command. _kavri_count is the number of words answered.
_kavri_words()
{
    local LC_ALL=C IFS=$' \t\n' w all=1 valid
    # read, unlike compgen -W or an unquoted expansion, neither expands nor globs the words.
    local -a words
    read -r -d '' -a words <<<"$2"
    _kavri_count=${#words[@]}
    _kavri_words=()
    valid=$'^([ -~]|\xc2[\xa0-\xbf]|[\xc3-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]'
    valid+=$'|[\xe1-\xec\xee\xef][\x80-\xbf][\x80-\xbf]|\xed[\x80-\x9f][\x80-\xbf]'
    valid+=$'|\xf0[\x90-\xbf][\x80-\xbf][\x80-\xbf]|[\xf1-\xf3][\x80-\xbf][\x80-\xbf][\x80-\xbf]'
    valid+=$'|\xf4[\x80-\x8f][\x80-\xbf][\x80-\xbf])*$'
    # Printable ASCII alone needs no closer look.
    [[ $2 != *[![:print:][:space:]]* || ${words[*]} =~ $valid ]] || all=0
    for w in "${words[@]}"; do
        [[ $w == "$1"* ]] || continue
        ((all)) || [[ $w =~ $valid ]] || continue
        _kavri_words+=("$w")
    done
}

_kavri()
{
    local cur prev words cword
    # "=" and ":" must not split words: kavri counts argument positions. A redirection's
    # target is completed here as a file name, and redirections leave the words.
    _init_completion -n =: || return
    COMPREPLY=()

    # The line up to the cursor; COMP_POINT counts characters of the shell's locale.
    local line=${COMP_LINE:0:COMP_POINT} text=$2
    local LC_ALL=C
    [[ $line == *\$[\'\"\(]* || $line == *\`* ]] && return
    # The word must be whole, and readline's text the end of it.
    [[ $line == *"$cur" && $cur == *"$text" ]] || return
    local before=${line:0:${#line}-${#cur}}
    [[ -z $before || $before == *[[:blank:]] ]] || return
    [[ $cur == *[[:cntrl:]]* ]] && return
    _kavri_parse "$cur" || return
    local typed=$REPLY open=$_kavri_open at=$_kavri_at
    _kavri_rl_open "$line"
    [[ $REPLY == "$open" ]] || return
    # What readline keeps of the word: with a quote open, all up to that quote.
    local keep=${cur:0:${#cur}-${#text}}
    if [[ -n $open ]]; then
        ((${#keep} == at)) || return
    fi
    _kavri_parse "$keep" || return
    [[ $_kavri_open == "$open" ]] || return
    local kept=$REPLY

    # The words as kavri will get them.
    local -a args=()
    local -i i
    for ((i = 1; i < cword; i++)); do
        _kavri_dequote "${words[i]}"
        args+=("$REPLY")
    done
    args+=("$typed")

    _kavri_ask "$1" help -c "${args[@]}" || return

    _kavri_words "$typed" "$REPLY"
    if ((_kavri_count == 0)); then
        # kavri has nothing to offer here: a file name may do, completed by bash, but not
        # after a quote: bash then puts the quotes typed back as \' \'.
        [[ $cur == *[\'\"]* ]] || compopt -o default 2>/dev/null
        return
    fi

    local c rest
    local -a rests=()
    for c in "${_kavri_words[@]}"; do
        rest=${c:${#kept}}
        case $open in
            "'") [[ -n $rest && $rest != *\'* ]] || continue ;;
            '"') [[ -n $rest && $rest != *[\"\\\$\`!]* ]] || continue ;;
        esac
        rests+=("$rest")
    done
    ((${#rests[@]})) || return
    if [[ -n $open ]]; then
        COMPREPLY=("${rests[@]}")
        return
    fi

    # Several answers are cut to the prefix they share, which must not end in a lone
    # backslash: where every rest goes on with a byte that needs one, the first is written
    # with single quotes there ("'" with double ones), so that it differs from the rest.
    local shared=${rests[0]} quoted=
    for rest in "${rests[@]}"; do
        while [[ $rest != "$shared"* ]]; do shared=${shared%?}; done
    done
    local hi=$'\x80-\xff'
    if ((${#rests[@]} > 1)); then
        quoted=1
        for rest in "${rests[@]}"; do
            c=${rest:${#shared}:1}
            [[ -z $c || $c == [A-Za-z0-9_./,+@%$hi-] ]] && quoted= && break
        done
    fi
    for rest in "${rests[@]}"; do
        if [[ $rest != *[!A-Za-z0-9_./,+@%$hi-]* ]]; then
            COMPREPLY+=("$rest")
        elif [[ -n $quoted ]]; then
            quoted=
            c=${rest:${#shared}:1}
            if [[ $c == "'" ]]; then c=\"\'\"; else c="'$c'"; fi
            _kavri_escape "${rest:0:${#shared}}"
            local head=$REPLY$c
            _kavri_escape "${rest:${#shared}+1}"
            COMPREPLY+=("$head$REPLY")
        else
            _kavri_escape "$rest"
            COMPREPLY+=("$REPLY")
        fi
    done
} &&
    complete -F _kavri kavri

# ex: filetype=sh
