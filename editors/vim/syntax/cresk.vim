" Vim syntax file
" Language: cresk shell transcripts (*.cresk)
"
" A line starting with "$ " is a command, the lines beneath it its expected
" output. Text before the first command is a header of free text and
" @env/@setup directives. In the output, a line that is exactly "..." stands
" for any lines and "..." inside a line for any text; the last non-empty
" line of a block may be an exit-status marker such as [1] or [*].

if exists("b:current_syntax")
  finish
endif

" The header runs from the top of the file to the first command line.
syn region creskHeader start=/\%^/ end=/^\ze\$ / contains=creskDirective,creskBadDirective
syn match creskBadDirective /^@.*$/ contained
syn match creskDirective /^@env\s/ contained nextgroup=creskEnvName skipwhite
syn match creskDirective /^@setup\s/ contained nextgroup=creskSetupPath skipwhite
syn match creskEnvName /[^=[:space:]]\+\ze=/ contained nextgroup=creskEnvValue
syn match creskEnvValue /=.*$/ contained
syn match creskSetupPath /.*$/ contained

" Command lines: the prompt, then shell text in which quotes and backslashes
" keep a "#" from starting the comment.
syn match creskCommandLine /^\$ .*$/ contains=creskPrompt,creskSingleQuoted,creskDoubleQuoted,creskEscaped,creskCommandComment
syn match creskPrompt /^\$ / contained
syn match creskEscaped /\\./ contained
syn match creskSingleQuoted /'[^']*'/ contained
syn match creskDoubleQuoted /"\%(\\.\|[^"\\]\)*"/ contained contains=creskEscaped
syn match creskCommandComment /#.*$/ contained

" Output lines.
syn match creskEllipsis /\.\.\./
syn match creskEllipsisLine /^\.\.\.$/
" A marker only when nothing but empty lines follow it up to the next
" command or the end of the file.
syn match creskExitCode /^\[\%(\*\|[+-]\=\d\+\)\]\ze\n*\%(\$ \|\%$\)/

syn sync fromstart

hi def link creskHeader          Comment
hi def link creskBadDirective    Error
hi def link creskDirective       PreProc
hi def link creskEnvName         Identifier
hi def link creskEnvValue        String
hi def link creskSetupPath       String
hi def link creskCommandLine     Statement
hi def link creskPrompt          Special
hi def link creskEscaped         SpecialChar
hi def link creskSingleQuoted    String
hi def link creskDoubleQuoted    String
hi def link creskCommandComment  Comment
hi def link creskEllipsis        Special
hi def link creskEllipsisLine    Special
hi def link creskExitCode        Number

let b:current_syntax = "cresk"
