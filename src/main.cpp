/*
 * Hands the command line to vandu_gccount_main and returns its exit status.
 */
#include "vandu_gccount.h"

int main(int argc, char** argv) { return vandu_gccount_main(argc, argv); }
