#!/bin/bash
# The options and commands that the programs' help texts list are those that
# the README, the manual pages and gorvpak's bash completion describe:
#   - every option and command of `gorvpak --help`, `gorvpak COMMAND --help`
#     and gorvdump's help text is in the README and in the manual page (a
#     command's options in its README row and in its section of the page);
#   - every option the manual page sets in bold exists in the help texts (in
#     the command's own help within a command's section);
#   - the completion offers exactly the commands and each command's options.
# Usage: docs_consistency.sh GORVDUMP GORVPAK README.md MANDIR COMPLETION
#   - the README holds one row per command and no leftover of a merge.
# GORVDUMP_LAUNCHER (an emulator) is put in front of the programs when set.
set -uo pipefail

gorvdump=$1 gorvpak=$2 readme=$3 mandir=$4 completion=$5
read -ra launcher <<<"${GORVDUMP_LAUNCHER:-}"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The options a CLI11 help text lists under "Options:" ("-o,--output FILE").
helpOptions() {
    sed -n '/^Options:/,/^$/p' | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n'
}
# The commands listed under "Subcommands:".
helpCommands() {
    sed -n '/^Subcommands:/,/^$/p' | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p'
}
# A manual page as text: troff font escapes and the like removed.
manText() {
    sed -e 's/\\f[BIR]//g' -e 's/\\&//g' -e 's/\\-/-/g' "$1"
}
# The options a text sets in bold (\fB-x\fR), one a line.
boldOptions() {
    grep -o '\\fB-[^\\]*\\fR' "$1" | sed -e 's/^\\fB//' -e 's/\\fR$//' | tr ' ,' '\n\n' | grep '^-'
}
# Whether TEXT (standard input) holds OPTION as a word of its own.
hasWord() {
    grep -qE -- "(^|[^[:alnum:]-])$(printf '%s' "$1" | sed 's/[.*?+]/\\&/g')(\$|[^[:alnum:]-])"
}
# A section of a manual page: from ".SS NAME" to the next section heading.
manSection() {
    awk -v name="$2" '/^\.S[HS] / { inside = ($0 == ".SS " name) ; next } inside' "$1"
}
run() {
    "${launcher[@]}" "$@"
}

grep -nE '^(<<<<<<<|=======|>>>>>>>)( |$)' "$readme" && fail "README holds the markers of an unfinished merge"
top=$(run "$gorvpak" --help) || fail "gorvpak --help failed"
commands=$(helpCommands <<<"$top")
topOptions=$(helpOptions <<<"$top")
[ -n "$commands" ] && [ -n "$topOptions" ] || fail "no commands or options in gorvpak --help"
page="$mandir/gorvpak.1"
manPak=$(manText "$page")

# Global options: in the README and the manual page.
for option in $topOptions; do
    hasWord "$option" <"$readme" || fail "README lacks gorvpak's $option"
    hasWord "$option" <<<"$manPak" || fail "gorvpak.1 lacks $option"
done

allOptions=$topOptions
for command in $commands; do
    help=$(run "$gorvpak" "$command" --help) || fail "gorvpak $command --help failed"
    options=$(helpOptions <<<"$help")
    allOptions="$allOptions $options"
    section=$(manSection "$page" "$command")
    [ -n "$section" ] || fail "gorvpak.1 has no section for $command"
    row=$(grep -E "^\| \`$command( |\`)" "$readme")
    [ -n "$row" ] || fail "README has no row for gorvpak $command"
    [ "$(grep -c "^| \`$command " "$readme")" -le 1 ] || fail "README has several rows for gorvpak $command"
    for option in $options; do
        case $option in -h | --help) continue ;; esac  # every command has them
        hasWord "$option" <<<"$row" || fail "README's row for $command lacks $option"
        hasWord "$option" <<<"$(manText <(printf '%s\n' "$section"))" ||
            fail "gorvpak.1's section $command lacks $option"
    done
    # What the page's section sets in bold is an option of this command.
    for option in $(boldOptions <(printf '%s\n' "$section")); do
        grep -qxF -- "$option" <<<"$options" || fail "gorvpak.1's section $command has $option, which $command --help lacks"
    done
    # The completion offers exactly this command's options.
    offered=$(sed -n "s/^ *$command) options=\"\\(.*\\)\" ;;/\\1/p" "$completion" | tr ' ' '\n' | sort)
    [ "$offered" = "$(sort <<<"$options")" ] ||
        fail "the completion offers for $command: $(echo $offered); its help lists: $(echo $options)"
done
for option in $(boldOptions "$page" | sort -u); do
    grep -qxF -- "$option" <<<"$(tr ' ' '\n' <<<"$allOptions")" || fail "gorvpak.1 has $option, which no help text lists"
done
[ "$(sed -n 's/^ *local commands="\(.*\)"/\1/p' "$completion")" = "$(echo $commands)" ] ||
    fail "the completion's commands are not: $(echo $commands)"
grep -qF "compgen -W \"$(echo $topOptions)\"" "$completion" || fail "the completion does not offer: $(echo $topOptions)"

# gorvdump's help text: "-i or -info\t-- ...", shown by a run without
# arguments (the prompt reads the end of input).
dumpHelp=$(run "$gorvdump" </dev/null) || fail "gorvdump without arguments failed"
dumpOptions=$(sed -n 's/^\(-[a-z]*\) or \(-[a-z]*\)\t.*/\1 \2/p' <<<"$dumpHelp")
[ -n "$dumpOptions" ] || fail "no options in gorvdump's help text"
manDump=$(manText "$mandir/gorvdump.1")
for option in $dumpOptions; do
    hasWord "$option" <"$readme" || fail "README lacks gorvdump's $option"
    hasWord "$option" <<<"$manDump" || fail "gorvdump.1 lacks $option"
done
# Options are matched in any letter case, which the page shows (-FILE).
for option in $(boldOptions "$mandir/gorvdump.1"); do
    grep -qixF -- "$option" <<<"$(tr ' ' '\n' <<<"$dumpOptions")" || fail "gorvdump.1 has $option, which gorvdump's help lacks"
done

checked=$(($(wc -w <<<"$allOptions $commands $dumpOptions")))
echo "$checked options and commands checked; $failures failures"
[ "$failures" -eq 0 ]
