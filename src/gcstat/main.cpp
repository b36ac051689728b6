/*
 * Hands the command line to gcstat_main and returns its status.
 */
#include "gcstat/run.h"

int main(int argc, char** argv) { return gcstat::gcstat_main(argc, argv); }
