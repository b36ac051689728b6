// Sorts 301,989,887 equal keys (past 2^28, the size at which a 25-range stack
// would overflow) and checks that the sort returned with the keys in place.
#include <cstdio>
#include <vector>

#include "vandu_gccount.h"

int main() {
  const int n = 301989887;
  std::vector<int> keys(size_t(n), 7);
  ArraySort_Int(n, keys.data());
  for (int k : keys)
    if (k != 7) {
      std::puts("keys changed");
      return 1;
    }
  std::puts("sorted 301989887 equal keys");
  return 0;
}
