# The fenced code blocks of Markdown pages whose language (the info string's first word) is one of
# `langs`, for the docs tests that run or compile them.
# Usage: awk -v langs="vbscript js" -v out=DIR -f extract_blocks.awk PAGE.md...
# Each block's text goes to DIR/<page>-<line>.block, and a line
#   <file> TAB <page>:<line> TAB <language> TAB <the info string's other words>
# to standard output. A ```text output block that is the next block after one of them is what it
# must print last: DIR/<page>-<line>.output.
function base(path) { sub(/.*\//, "", path); sub(/\.md$/, "", path); return path }
BEGIN { split(langs, wanted, " "); for (i in wanted) want[wanted[i]] = 1 }
FNR == 1 { inblock = 0; pending = "" }
{ sub(/\r$/, "") }
/^```/ {
  if (inblock) {
    if ($0 ~ /^`+$/) { inblock = 0; if (file != "") close(file); file = ""; if (capture != "") close(capture); capture = ""; next }
  } else {
    info = substr($0, 4)
    n = split(info, words, " ")
    language = n > 0 ? words[1] : ""
    marks = ""
    for (i = 2; i <= n; i++) marks = marks (marks == "" ? "" : " ") words[i]
    inblock = 1
    file = ""
    capture = ""
    if (language == "text" && marks == "output" && pending != "") {
      capture = pending ".output"
      printf "" > capture
    } else if (language in want) {
      file = out "/" base(FILENAME) "-" FNR ".block"
      printf "" > file
      printf "%s\t%s:%d\t%s\t%s\n", file, base(FILENAME) ".md", FNR, language, marks
      pending = out "/" base(FILENAME) "-" FNR
      next
    }
    pending = ""
    next
  }
}
inblock && file != "" { print > file; next }
inblock && capture != "" { print > capture; next }
