# fish completion for kavri
#
# kavri itself knows the candidates: it is asked with "help -c" and the words typed so far,
# the one under the cursor included (possibly empty), and prints every word that may stand
# there. Where kavri has no candidate, a file name may stand; after a redirection fish
# completes file names by itself.
#
# Candidates are outside data, so this fails closed. fish inserts each candidate escaped
# for the quote open in the word, but leaves control characters raw inside quotes and a
# leading ~ bare; so a candidate that holds a control character (C0, DEL, C1) or is not
# valid UTF-8 is never offered, nor one that begins with ~ unless the word typed so far
# does. A word typed so far outside the grammar of __kavri_plain gets nothing. Only
# candidates that begin with the typed word are handed to fish, so that fish appends to
# what is typed instead of replacing it by a looser match.
#
# kavri's answer is read for at most 5 s from the start and up to 1 MiB, and kavri is
# killed when it runs over: fish's read has no time limit, so bash reads it, with the same
# functions as kavri's bash completion (a copy, escaped for fish's single quotes).
set -g __kavri_helper '# Runs kavri and sets REPLY to what it printed: at most 1 MiB, within 5 s from the start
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

# Sets the array _kavri_words to the words of kavri\'s answer $2 that begin with $1 and are
# valid UTF-8 without control characters (C0, DEL, C1): an administrator types no other,
# and a terminal may take one for a command. _kavri_count is the number of words answered.
_kavri_words()
{
    local LC_ALL=C IFS=$\' \\t\\n\' w all=1 valid
    # read, unlike compgen -W or an unquoted expansion, neither expands nor globs the words.
    local -a words
    read -r -d \'\' -a words <<<"$2"
    _kavri_count=${#words[@]}
    _kavri_words=()
    valid=$\'^([ -~]|\\xc2[\\xa0-\\xbf]|[\\xc3-\\xdf][\\x80-\\xbf]|\\xe0[\\xa0-\\xbf][\\x80-\\xbf]\'
    valid+=$\'|[\\xe1-\\xec\\xee\\xef][\\x80-\\xbf][\\x80-\\xbf]|\\xed[\\x80-\\x9f][\\x80-\\xbf]\'
    valid+=$\'|\\xf0[\\x90-\\xbf][\\x80-\\xbf][\\x80-\\xbf]|[\\xf1-\\xf3][\\x80-\\xbf][\\x80-\\xbf][\\x80-\\xbf]\'
    valid+=$\'|\\xf4[\\x80-\\x8f][\\x80-\\xbf][\\x80-\\xbf])*$\'
    # Printable ASCII alone needs no closer look.
    [[ $2 != *[![:print:][:space:]]* || ${words[*]} =~ $valid ]] || all=0
    for w in "${words[@]}"; do
        [[ $w == "$1"* ]] || continue
        ((all)) || [[ $w =~ $valid ]] || continue
        _kavri_words+=("$w")
    done
}

# Ctrl-C reaches this bash too: kavri, which ignores it while it waits for a child, goes
# with it.
trap "exit 130" INT TERM HUP
trap "kill -KILL \"\$_kavri_pid\" 2>/dev/null" EXIT
_kavri_ask "${@:2}"
_kavri_words "$1" "$REPLY"
((_kavri_count)) || exit 1
((${#_kavri_words[@]} == 0)) || printf "%s\n" "${_kavri_words[@]}"
'

# The words before the one under the cursor, unquoted. commandline -o keeps the target of a
# redirection among them, so a line with one is split here, redirections left out.
function __kavri_words
    set -l line (commandline -pc)
    if not string match -qr -- '[<>]' $line
        commandline -opc
        return
    end
    set -l cur (commandline -ct)
    set line (string sub -l (math (string length -- "$line") - (string length -- "$cur")) -- "$line")
    set -l word '(?:\'(?:[^\'\\\\]|\\\\.)*\'?|"(?:[^"\\\\]|\\\\.)*"?|\\\\.?|[^\\s\'"\\\\<>])+'
    set line (string replace -ar -- '(?:^|(?<=\\s))(?:\\d*|&)(?:>>?|<|>\\||&>>?|>&|<&|>\\?)\\s*(?:&?-|'$word')?' ' ' "$line")
    string unescape -- (string match -ar -- $word "$line")
end

# Whether the word typed so far ($argv[1], as on the line) means what it says: unquoted
# characters of a safe set (no expansion, glob, brace, comment or redirection character),
# a backslash before a character that is neither a letter nor a digit (fish reads \n,
# \x1b and the like as escapes), and '...' or "..." without $, the last perhaps still
# open; no control character anywhere.
function __kavri_plain
    string match -qr -- '[\\x00-\\x1f\\x7f]' $argv[1]; and return 1
    set -l sq '\'(?:[^\'\\\\]|\\\\.)*'
    set -l dq '"(?:[^"\\\\$]|\\\\.)*'
    string match -qr -- '^(?:[A-Za-z0-9_./,+@%=:-]|[^\\x00-\\x7f]|\\\\[^A-Za-z0-9]|'$sq'\'|'$dq'")*(?:'$sq'|'$dq')?$' $argv[1]
end

function __kavri_complete
    set -l tokens (__kavri_words)
    # The program's own name apart: "$tokens[2..]" needs fish 3.2.
    set -l program $tokens[1]
    set -e tokens[1]
    set -l token (commandline -ct)
    __kavri_plain "$token"; or return
    # The word under the cursor as kavri will get it, even when empty.
    set -l typed (string unescape -- "$token")
    set -q typed[1]; or set typed ''
    set -l candidates (command bash -c $__kavri_helper kavri $typed $program help -c $tokens $typed 2>/dev/null)
    if test $status -ne 0
        __fish_complete_path $typed
        return
    end
    string match -q -- '~*' $typed; or set candidates (string match -v -- '~*' $candidates)
    set -q candidates[1]; and printf '%s\n' $candidates
end

complete -c kavri -f -a '(__kavri_complete)'
