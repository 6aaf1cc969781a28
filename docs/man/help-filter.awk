# A program's --help as help2man reads it for the man page: the paragraphs
# that the page gives in sections of its own (docs/man/PROGRAM.h2m) left
# out, so that nothing is said twice: the usage lines (SYNOPSIS), the
# examples (EXAMPLES, one a line, each with what it does) and the exit
# status, from "Exit status:" to the end of its paragraph (EXIT STATUS).
BEGIN { RS = ""; ORS = "\n\n" }
/^usage:/ || /^Examples?:/ { next }
{
    sub(/ *Exit status:.*/, "")
    if ($0 != "") print
}
