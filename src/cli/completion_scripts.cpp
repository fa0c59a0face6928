// The completion scripts, one template per shell, and the help texts of
// the commands that print them.

#include "cli/internal.h"

namespace cresk::cli {
namespace {

// Keeps one script template per shell and fills one in on request. A row of kShells ties a shell's
// name to its template, its help text and whether its script can show descriptions;
// completionScript() finds the row and replaces @REQUEST@, @ID@ and @NAME@. The scripts share one
// protocol: run the program with the request command and the typed words, then split the last
// output line, the directive, from the candidates before it. Bit 2 asks for directories, and file
// names are the fallback when no candidate came back and bit 1 is clear.
const char kBashScript[] = R"script(# bash completion for @NAME@
#
# Load it in the current shell with:  source <(@NAME@ completion bash)

__@ID@_complete() {
    local line=${COMP_LINE:0:COMP_POINT}
    local -a args=()
    local i word gap start pos=0

    # Bash splits words at characters such as "=" and ":", so "--path=dir"
    # arrives as three words. Glue back the words that no blank separates, so
    # that the program sees each argument as the shell will pass it.
    for ((i = 0; i <= COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        gap=${line:pos}
        gap=${gap%%[![:space:]]*}
        start=$((pos + ${#gap}))
        if ((i == COMP_CWORD && COMP_POINT - start < ${#word})); then
            word=${word:0:$((COMP_POINT > start ? COMP_POINT - start : 0))}
        fi
        pos=$((start + ${#word}))
        if ((i > 1 && ${#gap} == 0)); then
            args[-1]+=$word
        elif ((i > 0)); then
            args+=("$word")
        fi
    done
    ((${#args[@]} > 0)) || args=("")

    # Readline replaces the current word up to the cursor, or nothing when
    # that word is a lone separator such as the "=" of "--path=".
    local current=${args[-1]} cur=$word
    if [[ -n $COMP_WORDBREAKS && -z ${cur//[$COMP_WORDBREAKS]/} ]]; then
        cur=""
    fi
    local keep=${current:0:$((${#current} - ${#cur}))}

    local out directive
    out=$("${COMP_WORDS[0]}" @REQUEST@ "${args[@]}" 2>/dev/null) || return
    directive=${out##*$'\n'}
    if [[ $out == *$'\n'* ]]; then out=${out%$'\n'*}; else out=""; fi
    directive=${directive#:}
    [[ $directive == +([0-9]) ]] || directive=0

    # Files and directories complete the value after "--flag=", if any.
    local files=0 head=""
    [[ $current == -*=* ]] && head=${current%%=*}=
    if ((directive & 2)); then
        out=$(compgen -d -- "${current#"$head"}")
        files=1
    elif [[ -z $out ]] && ! ((directive & 1)); then
        out=$(compgen -f -- "${current#"$head"}")
        files=1
    fi

    local -a list=()
    [[ -n $out ]] && mapfile -t list <<<"$out"
    COMPREPLY=()
    local candidate
    for candidate in "${list[@]}"; do
        ((files)) && candidate=$head$candidate
        COMPREPLY+=("${candidate#"$keep"}")
    done
    ((files)) && compopt -o filenames 2>/dev/null
    return 0
}

complete -F __@ID@_complete @NAME@
)script";

// The quoted (@) expansions keep empty words, so an empty word at the cursor still reaches the
// program as an argument. (@f) splits the output at newlines, and the last piece is the directive.
// Colons inside a value are escaped because _describe takes the first plain colon as the start of
// the description: "a:b" with the text "x" becomes "a\:b:x". Before files are offered, compset
// moves the part up to "=" out of $PREFIX, so "--path=sr" is matched against files as "sr".
const char kZshScript[] = R"script(#compdef @NAME@
# zsh completion for @NAME@
#
# Load it in the current shell with:  source <(@NAME@ completion zsh)
# (compinit must have run), or save it as _@NAME@ in a directory of $fpath.

_@ID@() {
  local -a args lines candidates
  local out directive line value

  args=("${(@)words[2,CURRENT-1]}" "$PREFIX")
  out=$("${words[1]}" @REQUEST@ "${args[@]}" 2>/dev/null) || return 1
  lines=("${(@f)out}")
  directive=${lines[-1]#:}
  lines=("${(@)lines[1,-2]}")
  [[ $directive == <-> ]] || directive=0

  if (( directive & 2 )); then
    [[ $PREFIX == -*=* ]] && compset -P '*='
    _files -/
    return
  fi

  for line in "${lines[@]}"; do
    [[ -n $line ]] || continue
    value=${line%%$'\t'*}
    value=${value//:/\\:}
    if [[ $line == *$'\t'* ]]; then
      candidates+=("$value:${line#*$'\t'}")
    else
      candidates+=("$value")
    fi
  done
  if (( ${#candidates} )); then
    _describe -t values completions candidates
    return
  fi

  (( directive & 1 )) && return 1
  [[ $PREFIX == -*=* ]] && compset -P '*='
  _files
}

if [[ ${funcstack[1]} == _@ID@ ]]; then
  _@ID@ "$@"
else
  compdef _@ID@ @NAME@
fi
)script";

// The program name is the first token, so it is dropped from the arguments and run through
// `command`, which passes over fish functions of the same name. `set head ""` matters when the
// word has no "=": fish joins $head$dir once per element, so an empty list would print nothing.
// With "--path=sr", head is "--path=" and value is "sr", and a directory src is offered as
// "--path=src". Candidate lines are printed as received, since fish itself reads a tab as the
// start of a description. The -e line drops earlier completions, and -f turns off fish's own file
// names.
const char kFishScript[] = R"script(# fish completion for @NAME@
#
# Load it in the current shell with:  @NAME@ completion fish | source

function __@ID@_complete
    set -l args (commandline -opc)
    set -l program $args[1]
    set -e args[1]
    set -l current (commandline -ct)
    set -l out (command $program @REQUEST@ $args $current 2>/dev/null)
    or return
    set -l directive (string replace -r -- '^:' '' $out[-1])
    set -e out[-1]
    string match -qr -- '^[0-9]+$' $directive; or set directive 0

    # Files and directories complete the value after "--flag=", if any.
    set -l head (string match -r -- '^-[^=]*=' $current)
    or set head ""
    set -l value (string replace -r -- '^-[^=]*=' '' $current)
    if test (math "bitand($directive, 2)") -ne 0
        for dir in (__fish_complete_directories $value)
            echo $head$dir
        end
    else if set -q out[1]
        printf '%s\n' $out
    else if test (math "bitand($directive, 1)") -eq 0
        for path in (__fish_complete_path $value)
            echo $head$path
        end
    end
end

complete -c @NAME@ -e
complete -c @NAME@ -f -a '(__@ID@_complete)'
)script";

// An element counts as finished when it ends before the cursor. In "prog push sr" with the cursor
// at 12, "push" ends at 9 and is kept, while "sr" ends at 12 and arrives through $WordToComplete
// instead. Output without a closing ":N" line gives no answer. Candidates are returned before the
// directive bits are looked at. A missing description is filled with the value because
// CompletionResult refuses an empty tooltip, and a returned '' keeps PowerShell from falling back
// on its own file completion.
const char kPowershellScript[] = R"script(# powershell completion for @NAME@
#
# Load it in the current shell with:
#   @NAME@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -CommandName '@NAME@' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words after the program name that end before the cursor, then the
    # word being typed.
    $Elements = @($CommandAst.CommandElements)
    $Program = $Elements[0].Extent.Text
    $Words = @()
    foreach ($Element in ($Elements | Select-Object -Skip 1)) {
        if ($Element.Extent.EndOffset -lt $CursorPosition) { $Words += $Element.Extent.Text }
    }
    $Words += $WordToComplete

    # Older PowerShells drop empty arguments to native programs.
    $PassesEmpty = $PSNativeCommandArgumentPassing -in 'Standard', 'Windows'
    $Arguments = @($Words | ForEach-Object { if ($_ -eq '' -and -not $PassesEmpty) { '""' } else { $_ } })

    $Lines = @(& $Program @REQUEST@ @Arguments 2>$null)
    if ($Lines.Count -eq 0 -or $Lines[-1] -notmatch '^:(\d+)$') { return }
    $Directive = [int]$Matches[1]
    $Lines = @($Lines | Select-Object -SkipLast 1)

    $Results = @(foreach ($Line in $Lines) {
        if ($Line -eq '') { continue }
        $Value, $Description = $Line -split "`t", 2
        if (-not $Description) { $Description = $Value }
        [System.Management.Automation.CompletionResult]::new($Value, $Value, 'ParameterValue', $Description)
    })
    if ($Results.Count -gt 0) { return $Results }
    if ($Directive -band 1) { return '' }

    # Files and directories complete the value after "--flag=", if any.
    $Head = ''
    $Value = $WordToComplete
    if ($WordToComplete -match '^(-[^=]*=)(.*)$') { $Head = $Matches[1]; $Value = $Matches[2] }
    $Paths = @([System.Management.Automation.CompletionCompleters]::CompleteFilename($Value))
    if ($Directive -band 2) { $Paths = @($Paths | Where-Object { $_.ResultType -eq 'ProviderContainer' }) }
    if ($Paths.Count -eq 0) { return '' }
    foreach ($Path in $Paths) {
        [System.Management.Automation.CompletionResult]::new($Head + $Path.CompletionText, $Path.ListItemText, $Path.ResultType, $Path.ToolTip)
    }
}
)script";

// The search resumes behind the text just inserted, so a replacement that contains `from` is not
// expanded again: "a" to "aa" in "ba" gives "baa" and stops. `from` must not be empty, since an
// empty one matches at every position and the loop would not end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The program's name made fit for a shell function name.
std::string identifier(std::string name) {
  for (char& c : name) {
    // Ranges are spelled out so that the locale has no say. "my-tool" becomes "my_tool", and a
    // character of several UTF-8 bytes becomes as many underscores. A leading digit is no problem,
    // because the templates put an underscore before @ID@.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) c = '_';
  }
  return name;
}

// The last field is false for bash because its script takes a whole output line as the candidate,
// so a tab and description would land on the command line. The help texts pass through
// withProgramName alone, so @NAME@ is the one placeholder they may use. The row order is the order
// in which the shell commands are added.
const ShellInfo kShells[] = {
    {"bash", kBashScript,
     "Generate the autocompletion script for the bash shell.\n\n"
     "To load completions in your current shell session:\n\n"
     "\tsource <(@NAME@ completion bash)\n\n"
     "To load completions for every new session, add that line to your ~/.bashrc.\n",
     false},
    {"zsh", kZshScript,
     "Generate the autocompletion script for the zsh shell.\n\n"
     "If shell completion is not already enabled in your environment you will need\n"
     "to enable it. You can execute the following once:\n\n"
     "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
     "To load completions in your current shell session:\n\n"
     "\tsource <(@NAME@ completion zsh)\n\n"
     "To load completions for every new session, execute once:\n\n"
     "\t@NAME@ completion zsh > \"${fpath[1]}/_@NAME@\"\n\n"
     "You will need to start a new shell for this setup to take effect.\n",
     true},
    {"fish", kFishScript,
     "Generate the autocompletion script for the fish shell.\n\n"
     "To load completions in your current shell session:\n\n"
     "\t@NAME@ completion fish | source\n\n"
     "To load completions for every new session, execute once:\n\n"
     "\t@NAME@ completion fish > ~/.config/fish/completions/@NAME@.fish\n\n"
     "You will need to start a new shell for this setup to take effect.\n",
     true},
    {"powershell", kPowershellScript,
     "Generate the autocompletion script for powershell.\n\n"
     "To load completions in your current shell session:\n\n"
     "\t@NAME@ completion powershell | Out-String | Invoke-Expression\n\n"
     "To load completions for every new session, add the output of the above command\n"
     "to your powershell profile.\n",
     true},
};

}  // namespace

// The span refers to a static array, so callers may keep it.
std::span<const ShellInfo> completionShells() { return kShells; }

// Serves both the help texts and the last step of completionScript().
std::string withProgramName(std::string_view text, std::string_view program) {
  return replaceAll(std::string(text), "@NAME@", program);
}

std::string completionScript(const Command& root, std::string_view shell, bool descriptions) {
  for (const ShellInfo& info : kShells) {
    if (info.Name != shell) continue;
    std::string program = commandName(root);
    // Descriptions need both the caller's wish and a script able to show them; otherwise the
    // script asks for bare values.
    std::string_view request =
        descriptions && info.ShowsDescriptions ? kCompletionRequest : kCompletionRequestNoDesc;
    std::string text = replaceAll(std::string(info.Script), "@REQUEST@", request);
    // For "my-tool", "__@ID@_complete" becomes "__my_tool_complete", while @NAME@ keeps the
    // hyphen. The name goes in last, so nothing inside it is taken for another placeholder.
    text = replaceAll(std::move(text), "@ID@", identifier(program));
    return withProgramName(text, program);
  }
  // Reached when no row carries the shell's name, so an empty result means an unknown shell.
  return "";
}

}  // namespace cresk::cli
