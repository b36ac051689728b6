// vandu_gccount's entry: the whole program is the library's vandu_gccount_main.
#include "vandu_gccount.h"

int main(int argc, char** argv) { return vandu_gccount_main(argc, argv); }
