// The GC content tool: run settings, the command-line scan and the GC run.
#pragma once

#include <cstdint>

#include "fast.h"

// Run settings, written only by the command-line scan. The GC run reads none.
extern int IMOD, ISUB, copyNumber, mapNumber, min_length, set_Qscore, num_depth, set_identy,
    pair_flag, low_qual, file_flag, cons_flag, solexa_flag, cell_flag;
extern char strain_name[100];

// State of the GC run.
extern SeqRecord* sub;   // the decoded records
extern int n_contigs;    // how many there are
extern int64_t sBase;    // sum of their lengths

// Scans the command line: stores every recognised option's value in its
// setting and returns the position of the input path, 1 + 2 x (options seen).
// Returns -1, having stored what came before, when an option has no value or
// the path position lies past the last argument.
int scan_command_line(int argc, char** argv);

// The GC run on argv[path_pos]: load, decode, fold, count, print the report.
// Prints its own failure messages and ends the process with status 1 after them.
void Align_Process(char** argv, int path_pos);

// The GC run on one path, returning the exit status instead of ending the
// process: 0 after the report line, 1 after a failure message.
int gc_run(const char* path);

// Prints the report line for the two totals, computed in single precision.
void print_gc_report(int64_t gc, int64_t total);

// The whole process: scan, usage text, GC run. Returns the exit status.
int vandu_gccount_main(int argc, char** argv);
