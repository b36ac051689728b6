// Offset-indexed matrices and the paired-array quicksorts.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support.h"
#include "vandu_gccount.h"

using testing_support::capture;

namespace {

// ------------------------------------------------------------------ matrices

TEST(Matrix, CellsAreOneZeroedRunInRowOrder) {
  // Both bounds are inclusive, so low == high means one row or one column.
  struct Case {
    int64_t row_low, row_high, col_low, col_high;
  };
  // The ranges cover lower bounds of zero, above zero and below zero, a single cell, and rows that
  // lie wholly below zero.
  const std::vector<Case> cases = {{0, 2, 0, 152}, {1, 3, 1, 4},   {0, 1, 10, 12},
                                   {-2, 2, -5, 5}, {7, 7, -3, -3}, {-9, -8, 4, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.row_low << ".." << c.row_high << " x " << c.col_low << ".." << c.col_high);
    const int64_t cols = c.col_high - c.col_low + 1;
    CharMatrix cm = cmatrix(c.row_low, c.row_high, c.col_low, c.col_high);
    IntMatrix im = imatrix(c.row_low, c.row_high, c.col_low, c.col_high);
    IntMatrix mm = mmatrix(c.row_low, c.row_high, c.col_low, c.col_high);
    // The lines below dereference all three matrices, so a null one must end the test here.
    ASSERT_TRUE(cm && im && mm);
    const char* c0 = &cm[c.row_low][c.col_low];
    const int* i0 = &im[c.row_low][c.col_low];
    const int* m0 = &mm[c.row_low][c.col_low];
    for (int64_t r = c.row_low; r <= c.row_high; ++r)
      for (int64_t col = c.col_low; col <= c.col_high; ++col) {
        // Position of the cell counted from the first one, row by row. For rows -2..2 and columns
        // -5..5 there are 11 columns, so cell [-1][0] is at 1 * 11 + 5 = 16.
        const int64_t flat = (r - c.row_low) * cols + (col - c.col_low);
        // Equal addresses show that the rows lie back to back without padding, whatever the lower
        // bounds are.
        ASSERT_EQ(&cm[r][col], c0 + flat);
        ASSERT_EQ(&im[r][col], i0 + flat);
        ASSERT_EQ(&mm[r][col], m0 + flat);
        ASSERT_EQ(cm[r][col], 0);
        ASSERT_EQ(im[r][col], 0);
        // Written only after the zero check on the same cell. An earlier write that landed in the
        // wrong place would show up as a nonzero cell later in the loop.
        im[r][col] = int(flat);  // every cell is writable
      }
    // The last cell holds the cell count minus one: 5 rows of 11 columns give 54.
    EXPECT_EQ(im[c.row_high][c.col_high], int((c.row_high - c.row_low + 1) * cols - 1));
    // The free function also resets the caller's handle, as the null check below shows. A matrix
    // from mmatrix is released with free_imatrix.
    free_cmatrix(cm);
    free_imatrix(im);
    free_imatrix(mm);
    EXPECT_TRUE(cm == nullptr);
  }
}

// The same layout with literal numbers: 153 columns put a[2][152] at 2 * 153 + 152 = 458 cells
// past a[0][0].
TEST(Matrix, NamedCellsFollowEachOther) {
  CharMatrix a = cmatrix(0, 2, 0, 152);
  EXPECT_EQ(&a[1][0], &a[0][152] + 1);
  EXPECT_EQ(&a[2][152], &a[0][0] + 458);
  IntMatrix b = imatrix(1, 3, 1, 4);
  EXPECT_EQ(&b[2][1], &b[1][4] + 1);
  free_cmatrix(a);
  free_imatrix(b);
}

TEST(Matrix, EmptyReversedOrOverflowingRangesGiveNullSilently) {
  struct Case {
    int64_t row_low, row_high, col_low, col_high;
  };
  // The first three have no rows, no columns, or reversed bounds. In the fourth, 4 rows of 2^62
  // cells make 2^64, which wraps to 0 in 64 bits, so an unchecked product would look small. The
  // full int64_t range has 2^64 members, so even counting it overflows.
  const std::vector<Case> cases = {
      {0, -1, 0, 0},
      {0, 0, 5, 4},
      {3, 1, 2, 1},
      {0, 3, 0, (int64_t(1) << 62) - 1},  // cell count times width overflows
      {INT64_MIN, INT64_MAX, 0, 0},       // row count overflows
      {0, 0, INT64_MIN, INT64_MAX},
  };
  for (const Case& c : cases) {
    // A refused range prints nothing, unlike a failed allocation, which leaves a message on
    // standard output.
    const auto o = capture([&] {
      EXPECT_TRUE(cmatrix(c.row_low, c.row_high, c.col_low, c.col_high) == nullptr);
      EXPECT_TRUE(imatrix(c.row_low, c.row_high, c.col_low, c.col_high) == nullptr);
      EXPECT_TRUE(mmatrix(c.row_low, c.row_high, c.col_low, c.col_high) == nullptr);
    });
    EXPECT_EQ(o.out, "");
  }
}

TEST(Matrix, FailedAllocationsPrintTheirMessage) {
  // Sizes that fit 64 bits but no memory: the cell block (2^50 bytes), or the
  // row vector (2^58 rows) first.
  const int64_t huge = int64_t(1) << 50, rows = int64_t(1) << 58;
  // The number in the message tells which allocation failed: 1 for the row vector, 2 for the cell
  // block. One row is cheap to allocate, so here the failure comes at the cells.
  EXPECT_EQ(capture([&] { EXPECT_TRUE(cmatrix(0, 0, 1, huge) == nullptr); }).out,
            "error cmatrix: calloc error No. 2 \n");
  EXPECT_EQ(capture([&] { EXPECT_TRUE(imatrix(0, 0, 1, huge) == nullptr); }).out,
            "error imatrix: calloc error No. 2 \n");
  // mmatrix reports under the name imatrix, so the message alone does not tell which of the two
  // was called.
  EXPECT_EQ(capture([&] { EXPECT_TRUE(mmatrix(0, 0, 1, huge) == nullptr); }).out,
            "error imatrix: calloc error No. 2 \n");
  EXPECT_EQ(capture([&] { EXPECT_TRUE(cmatrix(1, rows, 0, 0) == nullptr); }).out,
            "error cmatrix: calloc error No. 1 \n");
  EXPECT_EQ(capture([&] { EXPECT_TRUE(mmatrix(1, rows, 0, 0) == nullptr); }).out,
            "error imatrix: calloc error No. 1 \n");
}

// --------------------------------------------------------------------- sorts

// One harness over the seven members: keys as 64-bit values, up to two
// companion arrays, run through the member's own types.
enum class Member { Int, Long, Int2, Int2Desc, Mix, Mix3, String };
// The tests loop over this list, so a new member needs an entry here, its companion count in
// companions_of and a case in run_sort. Failure messages print the enum value, from 0 for Int to 6
// for String.
const Member kMembers[] = {Member::Int, Member::Long, Member::Int2,  Member::Int2Desc,
                           Member::Mix, Member::Mix3, Member::String};

int companions_of(Member m) {
  switch (m) {
    case Member::Int:
    case Member::Long: return 0;
    case Member::Mix3: return 2;
    default: return 1;
  }
}

// Arrays as they stand after a sort. A companion array the member does not take comes back as it
// was passed in.
struct Sorted {
  std::vector<int64_t> keys;
  std::vector<int> first, second;
};

// Texts that sort like their numbers: a sign byte then 20 digits.
std::string text_key(int64_t v) {
  char buf[32];
  // Flipping the top bit maps signed order onto unsigned order: INT64_MIN becomes 0, -1 becomes
  // 2^63 - 1 and 0 becomes 2^63. Padding to 20 digits, enough for the largest uint64_t, gives
  // equal lengths, so comparing bytes compares numbers.
  const uint64_t shifted = uint64_t(v) ^ (uint64_t(1) << 63);
  std::snprintf(buf, sizeof buf, "%020llu", static_cast<unsigned long long>(shifted));
  return buf;
}

// Sorts copies and leaves the caller's arrays alone, so a test can compare the result with its
// input afterwards.
Sorted run_sort(Member m, const std::vector<int64_t>& keys, const std::vector<int>& first,
                const std::vector<int>& second) {
  const int n = int(keys.size());
  Sorted s{keys, first, second};
  // The 32-bit members sort this narrowed copy, so keys passed for them must fit an int.
  std::vector<int> ikeys(keys.begin(), keys.end());
  switch (m) {
    case Member::Int: ArraySort_Int(n, ikeys.data()); break;
    case Member::Long: ArraySort_Long(n, s.keys.data()); break;
    case Member::Int2: ArraySort_Int2(n, ikeys.data(), s.first.data()); break;
    case Member::Int2Desc: ArraySort2_Int2(n, ikeys.data(), s.first.data()); break;
    case Member::Mix: ArraySort_Mix(n, s.keys.data(), s.first.data()); break;
    case Member::Mix3: ArraySort_Mix3(n, s.keys.data(), s.first.data(), s.second.data()); break;
    case Member::String: {
      // All texts are stored before the first pointer is taken, because a growing vector moves its
      // strings and would leave the slots dangling.
      std::vector<std::string> texts;
      for (int64_t k : keys) texts.push_back(text_key(k));
      std::vector<char*> slots;
      for (std::string& t : texts) slots.push_back(t.data());
      const std::vector<char*> before = slots;
      ArraySort_String(n, slots.data(), s.first.data());
      EXPECT_EQ(slots, before);  // texts move, pointers stay
      // Turns the sorted texts back into numbers by finding the input key with the same text. This
      // takes n * n steps, which is why the random test keeps n below 120 for String.
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q)
          if (texts[size_t(p)] == text_key(keys[size_t(q)])) s.keys[size_t(p)] = keys[size_t(q)];
      break;
    }
  }
  // Only these members sorted ikeys. For the others it is still the unsorted narrowed copy and
  // would overwrite the result.
  if (m == Member::Int || m == Member::Int2 || m == Member::Int2Desc)
    s.keys.assign(ikeys.begin(), ikeys.end());
  return s;
}

std::vector<int> iota(int n, int start = 0) {
  std::vector<int> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), start);
  return v;
}

// The sort is not stable from 8 elements on, but the order it gives equal keys is fixed, and each
// member with a companion must give the same one. With 8 equal keys, position 1 ends up with the
// element that began at 5.
TEST(Sort, EqualKeysEndInTheFixedPermutation) {
  const std::vector<int> eight = {0, 5, 6, 3, 4, 1, 2, 7};
  const std::vector<int> sixteen = {0, 9, 14, 13, 12, 11, 10, 7, 8, 1, 6, 5, 4, 3, 2, 15};
  for (Member m : kMembers) {
    // Without a companion, equal keys cannot be told apart.
    if (companions_of(m) == 0) continue;
    for (const auto& want : {eight, sixteen}) {
      const int n = int(want.size());
      const Sorted s = run_sort(m, std::vector<int64_t>(size_t(n), 42), iota(n), iota(n, 100));
      EXPECT_EQ(s.first, want) << "member " << int(m) << " n " << n;
      if (m == Member::Mix3) {
        std::vector<int> shifted = want;
        // The second companion started at 100, so it must show the same permutation shifted by
        // 100.
        for (int& v : shifted) v += 100;
        EXPECT_EQ(s.second, shifted);
      }
    }
  }
}

TEST(Sort, ShortRangesAreStable) {
  for (Member m : kMembers) {
    if (companions_of(m) == 0) continue;
    for (int n = 2; n <= 7; ++n) {
      std::vector<int64_t> keys(static_cast<size_t>(n));
      // Gives 0, 2, 1, 0, 2, 1, 0, so ties appear from n = 4 on. The companion holds the starting
      // index, which must rise within a run of equal keys.
      for (int i = 0; i < n; ++i) keys[size_t(i)] = (i * 5) % 3;
      const Sorted s = run_sort(m, keys, iota(n), iota(n));
      for (int p = 1; p < n; ++p)
        if (s.keys[size_t(p)] == s.keys[size_t(p - 1)]) {
          EXPECT_LT(s.first[size_t(p - 1)], s.first[size_t(p)]) << "member " << int(m);
        }
    }
  }
}

TEST(Sort, CountsOfOneOrLessTouchNothing) {
  // The null pointers show that the count is checked before any access. INT_MIN is the count for
  // which n - 1 would overflow an int.
  for (int n : {1, 0, -1, INT_MIN}) {
    ArraySort_Int(n, nullptr);
    ArraySort_Long(n, nullptr);
    ArraySort_Int2(n, nullptr, nullptr);
    ArraySort2_Int2(n, nullptr, nullptr);
    ArraySort_Mix(n, nullptr, nullptr);
    ArraySort_Mix3(n, nullptr, nullptr, nullptr);
    ArraySort_String(n, nullptr, nullptr);
  }
  int one = 5, comp = 9;
  ArraySort_Int2(1, &one, &comp);
  EXPECT_EQ(one, 5);
  EXPECT_EQ(comp, 9);
}

TEST(Sort, ExtremeKeysSortToTheEnds) {
  // Comparing such keys by subtraction would overflow: INT_MIN - INT_MAX does not fit an int.
  std::vector<int> k32 = {0, INT_MAX, -1, INT_MIN, 5, INT_MIN + 1, 7, INT_MAX - 1, 3};
  std::vector<int> c = iota(int(k32.size()));
  std::vector<int> asc = k32;
  ArraySort_Int(int(asc.size()), asc.data());
  EXPECT_TRUE(std::is_sorted(asc.begin(), asc.end()));
  EXPECT_EQ(asc.front(), INT_MIN);
  EXPECT_EQ(asc.back(), INT_MAX);
  std::vector<int> desc = k32;
  ArraySort2_Int2(int(desc.size()), desc.data(), c.data());
  // Sorted when read backwards means descending.
  EXPECT_TRUE(std::is_sorted(desc.rbegin(), desc.rend()));
  EXPECT_EQ(desc.front(), INT_MAX);
  // 2^40 does not fit 32 bits; its low 32 bits are all zero, so a narrowed comparison would take
  // it for 0.
  std::vector<int64_t> k64 = {0, INT64_MAX, INT64_MIN, -7, int64_t(1) << 40, 1, 2, 3, 4};
  ArraySort_Long(int(k64.size()), k64.data());
  EXPECT_EQ(k64.front(), INT64_MIN);
  EXPECT_EQ(k64.back(), INT64_MAX);
  EXPECT_TRUE(std::is_sorted(k64.begin(), k64.end()));
}

TEST(Sort, SortedInputComesBackUnchanged) {
  for (Member m : kMembers) {
    const int n = 40;
    std::vector<int64_t> keys(static_cast<size_t>(n));
    // Distinct keys already in the member's own order, 40 down to 1 for the descending one, so the
    // companions have one right answer: unchanged.
    for (int i = 0; i < n; ++i) keys[size_t(i)] = m == Member::Int2Desc ? n - i : i;
    const Sorted s = run_sort(m, keys, iota(n), iota(n));
    EXPECT_EQ(s.keys, keys) << "member " << int(m);
    if (companions_of(m) > 0) {
      EXPECT_EQ(s.first, iota(n)) << "member " << int(m);
    }
  }
}

TEST(Sort, RandomArraysEndOrderedWithEachCompanionBesideItsKey) {
  std::mt19937_64 rng(5);
  for (Member m : kMembers) {
    for (int round = 0; round < 30; ++round) {
      const int n = m == Member::String ? int(rng() % 120) : int(rng() % 3000);
      // The spread sets how many ties there are. With 4 the keys are -4 to 3, just eight values;
      // with INT32_MAX they are mostly distinct and still fit the 32-bit members.
      const int64_t spread = round % 3 == 0 ? 4 : (round % 3 == 1 ? 1000 : INT32_MAX);
      std::vector<int64_t> keys(static_cast<size_t>(n));
      for (int64_t& k : keys) k = int64_t(rng() % uint64_t(2 * spread)) - spread;
      // The offset 2^20 is far above any n here, so values of the two companions cannot be
      // mistaken for each other.
      const Sorted s = run_sort(m, keys, iota(n), iota(n, 1 << 20));
      for (int p = 0; p < n; ++p) {
        if (p > 0) {
          if (m == Member::Int2Desc)
            ASSERT_GE(s.keys[size_t(p - 1)], s.keys[size_t(p)]);
          else
            ASSERT_LE(s.keys[size_t(p - 1)], s.keys[size_t(p)]);
        }
        if (companions_of(m) > 0) {
          // The companion holds the starting index of its key, so looking that index up in the
          // input must give the key now beside it.
          ASSERT_EQ(s.keys[size_t(p)], keys[size_t(s.first[size_t(p)])]);
        }
        if (companions_of(m) > 1) {
          ASSERT_EQ(s.second[size_t(p)], s.first[size_t(p)] + (1 << 20));
        }
      }
      // The check above would miss an index that appears twice among equal keys while another is
      // lost. Sorting the companion must give 0 to n - 1 again.
      if (companions_of(m) > 0) {
        std::vector<int> perm = s.first;
        std::sort(perm.begin(), perm.end());
        ASSERT_EQ(perm, iota(n));
      }
    }
  }
}

// "\xff" "a" has to come last; if bytes were compared as signed char it would come first.
TEST(StringSort, OrdersBytesAsUnsignedWithPrefixesFirst) {
  // "\xff" "a" is one text: kept on one line, not split over two by the formatter.
  // clang-format off
  std::vector<std::string> texts = {"abc", "\xff" "a", "a", "", "B", "ab", "zz", "b", "A", "aa"};
  for (std::string& t : texts) t.resize(8, '\0');  // room in every slot for the longest text
  std::vector<char*> slots;
  for (std::string& t : texts) slots.push_back(t.data());
  std::vector<int> comp = iota(int(texts.size()));
  ArraySort_String(int(slots.size()), slots.data(), comp.data());
  std::vector<std::string> got;
  // Reads each slot up to its first zero byte, so leftovers of a longer text that was there before
  // do not matter.
  for (char* s : slots) got.emplace_back(s);
  EXPECT_EQ(got, (std::vector<std::string>{"", "A", "B", "a", "aa", "ab", "abc", "b", "zz",
                                           "\xff" "a"}));
  // clang-format on
  EXPECT_EQ(comp, (std::vector<int>{3, 8, 4, 2, 9, 5, 0, 7, 6, 1}));
}

TEST(StringSort, KeysTooLongForTheBufferChangeNothing) {
  // With its terminator this text takes kKeyBufferSize + 1 bytes. The other two strings are
  // resized to that length, so their slots have room for it.
  std::string long_text(kKeyBufferSize, 'z');
  std::string b = "b", a = "a";
  b.resize(kKeyBufferSize + 1, '\0');
  a.resize(kKeyBufferSize + 1, '\0');
  char* slots[] = {b.data(), long_text.data(), a.data()};
  int comp[] = {0, 1, 2};
  // The order b, z..., a is unsorted, yet the sort must leave the first slot and its companion as
  // they are.
  ArraySort_String(3, slots, comp);
  EXPECT_STREQ(slots[0], "b");
  EXPECT_EQ(comp[0], 0);
  // A swap that involves the long text is refused, while the swap of the two short ones below goes
  // through.
  s_swap(slots, 0, 1);
  EXPECT_STREQ(slots[0], "b");
  s_swap(slots, 0, 2);
  EXPECT_STREQ(slots[0], "a");
  EXPECT_STREQ(slots[2], "b");
}

// Here source and destination are the same buffer, so a swap that clobbers one side before reading
// the other would lose the text.
TEST(StringSort, SwapOfASlotWithItselfKeepsItsText) {
  std::string t[4] = {"w", "x", "y", "zebra"};
  char* slots[] = {t[0].data(), t[1].data(), t[2].data(), t[3].data()};
  s_swap(slots, 3, 3);
  EXPECT_STREQ(slots[3], "zebra");
}

}  // namespace
