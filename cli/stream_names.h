// The names by which the system lets a program open its own standard streams
// (/dev/stdin, /dev/fd/0, /proc/self/fd/0, and the same for standard output)
// are taken as "-": read through the one way standard input is read, and never
// a folder or a file name to write beside. Main thread, after parsing.
#pragma once

#include "cli/cli_options.h"

// The inputs and --files-from that name standard input, and -o, --compare and
// --report that name standard output, become "-".
void takeStreamNames(CliOptions& options);
