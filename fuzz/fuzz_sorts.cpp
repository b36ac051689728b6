// Arbitrary arrays through all seven sorts: the keys come out in order, and the
// companions are a permutation that keeps each value beside its own key.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "vandu_gccount.h"

namespace {

// Turns fuzz bytes into keys for one sort, chosen by the first byte, and aborts when the result
// breaks a rule. Companions start as 0, 1, 2 and so on, so after the sort each one names the
// original position of the key beside it, which is looked up in an untouched copy of the input.
// Numeric sorts share one checker; texts are checked on their own, since their keys are reached
// through pointers.
template <typename Key>
void check(const std::vector<Key>& before, const std::vector<Key>& after,
           const std::vector<int>& comp, bool descending) {
  for (size_t p = 0; p < after.size(); ++p) {
    if (p > 0 && (descending ? after[p - 1] < after[p] : after[p - 1] > after[p])) std::abort();
    // From keys {5, 3} the sorted {3, 5} needs companions {1, 0}: before[1] is 3. Equal keys may
    // carry their companions in either order.
    if (!comp.empty() && before[size_t(comp[p])] != after[p]) std::abort();
  }
  // The lookup alone would accept companions {0, 0} for keys {4, 4}; sorted, they must read 0, 1.
  if (!comp.empty()) {
    std::vector<int> sorted = comp;
    std::sort(sorted.begin(), sorted.end());
    for (size_t p = 0; p < sorted.size(); ++p)
      if (sorted[p] != int(p)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int member = data[0] % 7;
  data++;
  size--;
  if (member == 6) {
    // Texts separated by NUL bytes, each in a slot with room for the longest.
    std::vector<std::string> texts(1);
    // A NUL closes one text and opens the next, so "a", NUL, NUL, "b" gives three texts, the
    // middle one empty, and no input gives an empty list.
    for (size_t i = 0; i < size; ++i)
      if (data[i] == 0)
        texts.emplace_back();
      else
        texts.back().push_back(char(data[i]));
    size_t longest = 0;
    for (const auto& t : texts) longest = std::max(longest, t.size());
    // Any text may end up in any slot, so each has room for the longest and its terminator.
    std::vector<std::vector<char>> store(texts.size(), std::vector<char>(longest + 1, '\0'));
    std::vector<char*> slots;
    for (size_t i = 0; i < texts.size(); ++i) {
      std::memcpy(store[i].data(), texts[i].c_str(), texts[i].size() + 1);
      slots.push_back(store[i].data());
    }
    std::vector<int> comp(texts.size());
    std::iota(comp.begin(), comp.end(), 0);
    const std::vector<char*> pointers = slots;
    ArraySort_String(int(slots.size()), slots.data(), comp.data());
    // The sort must move the characters between the slots and leave the pointer array as it was.
    if (slots != pointers) std::abort();
    for (size_t p = 0; p < slots.size(); ++p) {
      if (p > 0 && std::strcmp(slots[p - 1], slots[p]) > 0) std::abort();
      if (texts[size_t(comp[p])] != slots[p]) std::abort();
    }
    return 0;
  }
  const bool wide = member == 1 || member == 4 || member == 5;
  const size_t width = wide ? 8 : 4;
  // Bytes short of a whole key are dropped: 11 bytes make one wide key. Zero keys are sorted too.
  const size_t n = size / width;
  std::vector<int64_t> keys(n);
  for (size_t i = 0; i < n; ++i) {
    if (wide) {
      // Copied bytewise because the data, now one past its start, need not be aligned for the key
      // type.
      std::memcpy(&keys[i], data + i * 8, 8);
    } else {
      int32_t k;
      std::memcpy(&k, data + i * 4, 4);
      keys[i] = k;
    }
  }
  std::vector<int> comp(n), second(n);
  std::iota(comp.begin(), comp.end(), 0);
  std::iota(second.begin(), second.end(), 0);
  // Narrow keys were widened from 32 bits, so they come back unchanged; for wide members this copy
  // is not used.
  std::vector<int> k32(keys.begin(), keys.end());
  std::vector<int64_t> k64 = keys;
  const int count = int(n);
  switch (member) {
    case 0:
      ArraySort_Int(count, k32.data());
      check(std::vector<int>(keys.begin(), keys.end()), k32, {}, false);
      break;
    case 1:
      ArraySort_Long(count, k64.data());
      check(keys, k64, {}, false);
      break;
    case 2:
      ArraySort_Int2(count, k32.data(), comp.data());
      check(std::vector<int>(keys.begin(), keys.end()), k32, comp, false);
      break;
    case 3:
      ArraySort2_Int2(count, k32.data(), comp.data());
      check(std::vector<int>(keys.begin(), keys.end()), k32, comp, true);
      break;
    case 4:
      ArraySort_Mix(count, k64.data(), comp.data());
      check(keys, k64, comp, false);
      break;
    case 5:
      ArraySort_Mix3(count, k64.data(), comp.data(), second.data());
      check(keys, k64, comp, false);
      // Both companion arrays started equal, so equality here extends the check of the first to
      // the second.
      if (comp != second) std::abort();
      break;
  }
  return 0;
}
