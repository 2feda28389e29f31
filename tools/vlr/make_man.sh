#!/bin/sh
# Writes the manual page vlr.1 from the program's own help texts, so that the page, the
# help and the exit-code table never disagree. Usage: make_man.sh VLR OUTPUT
set -eu
vlr=$1
out=$2
version=$("$vlr" --version | sed 's/^vlr //')
help=$("$vlr" --help | sed -e 's/\\/\\e/g' -e 's/^\./\\\&./' -e "s/^'/\\\\\\&'/")
{
  printf '.TH VLR 1 "" "vlr %s" "User Commands"\n' "$version"
  printf '.SH NAME\nvlr \\- create, list, test and extract archives and self-extracting files\n'
  printf '.SH SYNOPSIS\n.B vlr\n.I command\n[\\fIoptions\\fR] ...\n'
  printf '.SH DESCRIPTION\nThe text below is the output of \\fBvlr \\-\\-help\\fR.\n'
  printf '.PP\n.nf\n%s\n.fi\n' "$help"
  printf '.SH FILES\n.TP\n.I share/vlr/lang/*.ini\nlanguage files for \\fBvlr sfx \\-\\-lang\\fR (by name: \\fBen\\fR, \\fBde\\fR)\n'
} > "$out"
