# The command's --help as help2man should read it for the man page (a build
# step only): the usage first, then the description with the help's paragraphs
# of prose after the options, so that they land in DESCRIPTION; then the options
# and the sections help2man knows (Environment, Examples). The "Exit status:"
# paragraph is left out: docs/quenta.1.h2m gives that section.
BEGIN { RS = ""; ORS = "\n\n" }
NR == 1 {
  usage = ""; description = ""
  n = split($0, lines, "\n")
  for (i = 1; i <= n; i++) {
    if (lines[i] ~ /^Usage:/) usage = lines[i]
    else description = description (description == "" ? "" : "\n") lines[i]
  }
  next
}
/^Options:/ { options = $0; next }
/^Exit status:/ { next }
/^(Environment|Examples|Files):/ { sections = sections $0 ORS; next }
{ prose = prose $0 ORS }
END { printf "%s\n\n%s\n\n%s%s\n\n%s", usage, description, prose, options, sections }
