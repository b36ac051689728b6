// The paired-array quicksorts: one iterative quicksort over an element policy
// (numeric keys with companions, or texts copied between slots) serves all seven.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "vandu_gccount.h"

namespace {

// Entries of the range stack (two per waiting range). Deferring the larger part
// keeps a range handled under d waiting ones at most n / 2^d elements, so for
// n < 2^31 at most 28 ranges ever wait; 32 leave room to spare.
constexpr int NSTACK = 64;

// Elements of a sort with numeric keys: the key and its companions move together.
template <typename Key, bool Descending, int Companions>
struct NumericElements {
  Key* key;
  int* comp[Companions > 0 ? Companions : 1];
  Key saved_key{};
  int saved_comp[Companions > 0 ? Companions : 1]{};

  static bool precedes(Key a, Key b) { return Descending ? a > b : a < b; }
  bool follows(int p, int q) const { return precedes(key[q], key[p]); }
  bool precedes_saved(int p) const { return precedes(key[p], saved_key); }
  bool follows_saved(int p) const { return precedes(saved_key, key[p]); }
  void exchange(int p, int q) {
    std::swap(key[p], key[q]);
    for (int c = 0; c < Companions; ++c) std::swap(comp[c][p], comp[c][q]);
  }
  void save(int p) {
    saved_key = key[p];
    for (int c = 0; c < Companions; ++c) saved_comp[c] = comp[c][p];
  }
  void move(int from, int to) {
    key[to] = key[from];
    for (int c = 0; c < Companions; ++c) comp[c][to] = comp[c][from];
  }
  void restore(int to) {
    key[to] = saved_key;
    for (int c = 0; c < Companions; ++c) comp[c][to] = saved_comp[c];
  }
};

// Copies a text with its terminator; a copy onto itself changes nothing.
void copy_text(char* to, const char* from) {
  if (to != from) std::memmove(to, from, std::strlen(from) + 1);
}

bool fits_key_buffer(const char* text) { return ::strnlen(text, kKeyBufferSize) < kKeyBufferSize; }

// Elements of the text sort: texts are copied between the caller's slots.
struct TextElements {
  char** slot;
  int* comp;
  char saved[kKeyBufferSize];
  int saved_comp = 0;

  bool follows(int p, int q) const { return std::strcmp(slot[p], slot[q]) > 0; }
  bool precedes_saved(int p) const { return std::strcmp(slot[p], saved) < 0; }
  bool follows_saved(int p) const { return std::strcmp(slot[p], saved) > 0; }
  void exchange(int p, int q) {
    s_swap(slot, p, q);
    std::swap(comp[p], comp[q]);
  }
  void save(int p) {
    copy_text(saved, slot[p]);
    saved_comp = comp[p];
  }
  void move(int from, int to) {
    copy_text(slot[to], slot[from]);
    comp[to] = comp[from];
  }
  void restore(int to) {
    copy_text(slot[to], saved);
    comp[to] = saved_comp;
  }
};

// The one sort. Ranges of 8 or more elements are partitioned around the median
// of their first, middle and last keys, the larger part waiting on the stack;
// smaller ranges are finished by straight insertion.
template <class Elements>
void paired_quicksort(int n, Elements& e) {
  if (n <= 1) return;
  int stack[NSTACK];
  int waiting = 0;  // entries on the stack
  int l = 0, r = n - 1;
  for (;;) {
    if (r - l > 6) {
      const int k = l + (r - l) / 2;
      e.exchange(k, l + 1);
      if (e.follows(l, r)) e.exchange(l, r);
      if (e.follows(l + 1, r)) e.exchange(l + 1, r);
      if (e.follows(l, l + 1)) e.exchange(l, l + 1);
      e.save(l + 1);
      int i = l + 1, j = r;
      for (;;) {
        do ++i;
        while (e.precedes_saved(i));
        do --j;
        while (e.follows_saved(j));
        if (j < i) break;
        e.exchange(i, j);
      }
      e.move(j, l + 1);
      e.restore(j);
      if (waiting + 2 > NSTACK) {
        std::puts("Stack error: NSTACK too small");
        std::fflush(stdout);
        std::exit(1);
      }
      if (r - i + 1 >= j - l) {
        stack[waiting++] = i;
        stack[waiting++] = r;
        r = j - 1;
      } else {
        stack[waiting++] = l;
        stack[waiting++] = j - 1;
        l = i;
      }
    } else {
      for (int p = l + 1; p <= r; ++p) {
        e.save(p);
        int q = p - 1;
        for (; q >= l && e.follows_saved(q); --q) e.move(q, q + 1);
        e.restore(q + 1);
      }
      if (waiting == 0) return;
      r = stack[--waiting];
      l = stack[--waiting];
    }
  }
}

}  // namespace

void ArraySort_Int(int n, int* keys) {
  NumericElements<int, false, 0> e{keys, {}};
  paired_quicksort(n, e);
}

void ArraySort_Long(int n, int64_t* keys) {
  NumericElements<int64_t, false, 0> e{keys, {}};
  paired_quicksort(n, e);
}

void ArraySort_Int2(int n, int* keys, int* companion) {
  NumericElements<int, false, 1> e{keys, {companion}};
  paired_quicksort(n, e);
}

void ArraySort2_Int2(int n, int* keys, int* companion) {
  NumericElements<int, true, 1> e{keys, {companion}};
  paired_quicksort(n, e);
}

void ArraySort_Mix(int n, int64_t* keys, int* companion) {
  NumericElements<int64_t, false, 1> e{keys, {companion}};
  paired_quicksort(n, e);
}

void ArraySort_Mix3(int n, int64_t* keys, int* first, int* second) {
  NumericElements<int64_t, false, 2> e{keys, {first, second}};
  paired_quicksort(n, e);
}

void ArraySort_String(int n, char** slots, int* companion) {
  if (n <= 1) return;
  for (int p = 0; p < n; ++p)
    if (!fits_key_buffer(slots[p])) return;
  TextElements e{slots, companion, {}, 0};
  paired_quicksort(n, e);
}

void s_swap(char** slots, int a, int b) {
  if (a == b || !fits_key_buffer(slots[a]) || !fits_key_buffer(slots[b])) return;
  char buffer[kKeyBufferSize];
  copy_text(buffer, slots[a]);
  copy_text(slots[a], slots[b]);
  copy_text(slots[b], buffer);
}
