# fish completion for kavri
#
# kavri itself knows the candidates: it is asked with "help -c" and the words typed so far,
# the one under the cursor included (possibly empty), and prints every word that may stand
# there. fish matches them against what is typed and inserts each as one literal word. Where
# kavri has no candidate, a file name may stand; after a redirection fish completes file
# names by itself.

# kavri's answer is read for at most 5 s and up to 1 MiB: a listing without end is cut there,
# a stuck program is given up, and a child that outlives kavri while holding its output does
# not hold the TAB. fish's read has no time limit, so bash reads it, with the same function
# as in kavri's bash completion.
set -g __kavri_ask '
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
_kavri_ask "$@"
printf "%s" "$REPLY"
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

function __kavri_complete
    set -l tokens (__kavri_words)
    # The word under the cursor as kavri will get it, even when empty.
    set -l typed (string unescape -- (commandline -ct))
    set -q typed[1]; or set typed ''
    set -l answer (command bash -c $__kavri_ask kavri $tokens[1] help -c $tokens[2..] $typed 2>/dev/null)
    set -l candidates (string match -ra -- '\\S+' $answer)
    if set -q candidates[1]
        printf '%s\n' $candidates
    else
        __fish_complete_path $typed
    end
end

complete -c kavri -f -a '(__kavri_complete)'
