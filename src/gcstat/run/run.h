// vandu_gcstat's run: every file through the streaming reader, several at a
// time, the table and messages written in the order of the files.
#pragma once

#include <string>

#include "fast.h"
#include "gcstat/messages.h"  // failure_reason
#include "gcstat/options.h"

namespace gcstat {

// Returns the exit status: 0, or 1 when a file or an output failed.
int run(const Options& options);

// The whole program: parse, then run (2 for a usage error).
int gcstat_main(int argc, char** argv);

}  // namespace gcstat
