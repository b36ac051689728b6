// The command line: run settings, the option scan, the usage text, and the
// process entry that hands the path to the GC run.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool/gc_run.h"
#include "vandu_gccount.h"

int IMOD = 0, ISUB = 0, copyNumber = 20, mapNumber = 2, min_length = 20, set_Qscore = 30,
    num_depth = 500, set_identy = 0, pair_flag = 1, low_qual = 23, file_flag = 1, cons_flag = 0,
    solexa_flag = 0, cell_flag = 0;
char strain_name[100];

namespace {

constexpr const char* kUsage = "Usage: %s input_genome_file> \n";
struct IntOption {
  const char* name;
  int* setting;
};

constexpr IntOption kIntOptions[] = {
    {"-mod", &IMOD},          {"-sub", &ISUB},       {"-copy", &copyNumber},
    {"-map", &mapNumber},     {"-len", &min_length}, {"-score", &set_Qscore},
    {"-depth", &num_depth},   {"-idt", &set_identy}, {"-pair", &pair_flag},
    {"-qual", &low_qual},     {"-file", &file_flag}, {"-cons", &cons_flag},
    {"-solexa", &solexa_flag}};

bool is_option(const char* arg) {
  if (std::strcmp(arg, "-strain") == 0) return true;
  for (const IntOption& o : kIntOptions)
    if (std::strcmp(arg, o.name) == 0) return true;
  return false;
}

// Stores the value of `option`, which is_option accepted.
void store_option(const char* option, const char* value) {
  if (std::strcmp(option, "-strain") == 0) {
    std::sscanf(value, "%99s", strain_name);  // longer words are cut to 99 characters
    cell_flag = 1;
    return;
  }
  for (const IntOption& o : kIntOptions)
    if (std::strcmp(option, o.name) == 0) std::sscanf(value, "%d", o.setting);
}

}  // namespace

int scan_command_line(int argc, char** argv) {
  int path_pos = 1;
  for (int i = 1; i < argc;) {
    if (!is_option(argv[i])) {
      ++i;  // skipped, and the path position stays
      continue;
    }
    if (i + 1 >= argc) return -1;  // an option with no value
    store_option(argv[i], argv[i + 1]);
    path_pos += 2;
    i += 2;
  }
  return path_pos < argc ? path_pos : -1;
}

void Align_Process(char** argv, int path_pos) {
  const int status = gc_run(argv[path_pos]);
  if (status != 0) {
    std::fflush(stdout);
    std::exit(status);
  }
}

int vandu_gccount_main(int argc, char** argv) {
  std::memset(strain_name, 0, sizeof strain_name);
  const int path_pos = argc > 1 ? scan_command_line(argc, argv) : -1;
  if (path_pos < 0) {
    std::printf(kUsage, argc > 0 && argv[0] ? argv[0] : "vandu_gccount");
    return 1;
  }
  Align_Process(argv, path_pos);
  // A report that did not reach standard output (a full disk or device, a
  // closed descriptor) is no success; the refusals above exit 1 already.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s\n", vandu::tool::kCannotWriteReport);
    return 1;
  }
  return 0;
}
