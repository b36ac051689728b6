// Arbitrary argument vectors (NUL-separated words) through the command-line
// scan: the path position it returns is inside the argument list or -1, and
// the scan reads nothing past the list (AddressSanitizer watches the copies).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vandu_gccount.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char*> argv;
  argv.push_back(strdup("vandu_gccount"));
  size_t start = 0;
  for (size_t i = 0; i <= size && argv.size() < 64; ++i)
    if (i == size || data[i] == 0) {
      char* word = static_cast<char*>(std::malloc(i - start + 1));
      std::memcpy(word, data + start, i - start);
      word[i - start] = '\0';
      argv.push_back(word);
      start = i + 1;
    }
  const int argc = int(argv.size());
  argv.push_back(nullptr);
  const int pos = scan_command_line(argc, argv.data());
  if (pos != -1 && (pos < 1 || pos >= argc || pos % 2 == 0)) std::abort();
  if (pos > 0 && std::strlen(argv[size_t(pos)]) > size) std::abort();
  if (std::strlen(strain_name) > 99) std::abort();
  for (char* a : argv) std::free(a);
  return 0;
}
