// Record operations: quality threshold count, record copy and reverse
// complement with their one-block layout, and the bare reverse complement.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fast.h"
#include "support.h"
#include "vandu_gccount.h"

using testing_support::capture;

namespace {

// Value-initialising the record leaves the fields not passed here, such as aux_text and comment,
// null or zero until a test sets them. The record only borrows the caller's arrays, so they must
// outlive it and must not be freed through it.
SeqRecord make_record(char* name, char* bases, int32_t length, int8_t* quals, int32_t is_fasta) {
  SeqRecord r{};
  r.name = name;
  r.bases = bases;
  r.length = length;
  r.quals = quals;
  r.is_fasta = is_fasta;
  return r;
}

TEST(CountQthresh, CountsValuesAtOrAboveTheThreshold) {
  // The cast is needed because a braced list refuses to narrow the constant 200 to int8_t; it
  // wraps to 200 - 256 = -56.
  int8_t quals[] = {10, 20, 30, int8_t(200), 0};
  char name[] = "r";
  char bases[] = "ACGTA";
  struct Case {
    int32_t is_fasta, length;
    int8_t* quals;
    int threshold, expected;
  };
  // Laid out by hand: one case a line, each comment beside its case.
  // clang-format off
  const std::vector<Case> cases = {
      {1, 5, quals, 100, 5},     // no quality values: every base passes
      {1, 3, nullptr, -5, 3},
      {7, 4, quals, 0, 4},       // any non-zero is_fasta
      {0, 0, quals, 0, 0},
      {0, -3, quals, 0, 0},
      {0, 3, quals, 20, 2},      // equal to the threshold counts
      {0, 3, quals, 31, 0},
      {0, 4, quals, 0, 3},       // stored byte 200 reads as -56
      {0, 4, quals, -56, 4},
      {0, 3, nullptr, 0, 0},     // FASTQ record without quality values
  };
  // clang-format on
  for (const Case& c : cases) {
    const SeqRecord r = make_record(name, bases, c.length, c.quals, c.is_fasta);
    EXPECT_EQ(countQthresh(&r, c.threshold), c.expected)
        << "is_fasta " << c.is_fasta << " length " << c.length << " threshold " << c.threshold;
  }
}

TEST(DuplicateRead, LaysOutTheCopyInOneBlock) {
  char name[] = "read1";
  char bases[] = "ACGT";
  int8_t quals[] = {1, 2, 3, 4};
  char aux[] = "xyz";
  SeqRecord src = make_record(name, bases, 4, quals, 0);
  src.aux_word = 77;
  src.aux_text = aux;
  char comment[] = "keep";
  SeqRecord dst{};
  // Set beforehand while src.comment stays null, so a copy that overwrote the whole destination
  // would lose this pointer.
  dst.comment = comment;
  ASSERT_EQ(duplicateRead(&src, &dst), 0);
  // dst.bases is the start of the single allocation, and the other pointers lie inside it: bases
  // at 0 to 3, qualities at 4 to 7, name at 8 to 13, aux text from 14. The one free at the end
  // therefore releases them all.
  char* block = dst.bases;
  EXPECT_EQ(std::string(block, 4), "ACGT");
  EXPECT_EQ(reinterpret_cast<char*>(dst.quals), block + 4);
  EXPECT_EQ(std::vector<int8_t>(dst.quals, dst.quals + 4), std::vector<int8_t>(quals, quals + 4));
  EXPECT_EQ(dst.name, block + 8);
  EXPECT_STREQ(dst.name, "read1");
  // The 6 is the five letters of "read1" plus the terminator.
  EXPECT_EQ(dst.aux_text, block + 8 + 6);
  EXPECT_STREQ(dst.aux_text, "xyz");
  EXPECT_EQ(dst.aux_word, 77);
  EXPECT_EQ(dst.length, 4);
  EXPECT_EQ(dst.is_fasta, 0);
  EXPECT_EQ(dst.comment, comment);
  std::free(block);
}

TEST(DuplicateRead, FastaRecordGetsOneAreaAndNoQuals) {
  char name[] = "ab";
  char bases[] = "ACG";
  // Values are supplied on purpose: the is_fasta flag, not the null check on quals, must decide
  // that no quality area is made, so the name follows directly at offset 3.
  int8_t quals[] = {5, 5, 5};
  SeqRecord src = make_record(name, bases, 3, quals, 1);
  SeqRecord dst{};
  ASSERT_EQ(duplicateRead(&src, &dst), 0);
  EXPECT_EQ(dst.quals, nullptr);
  EXPECT_EQ(dst.name, dst.bases + 3);
  EXPECT_EQ(dst.aux_text, nullptr);
  EXPECT_EQ(dst.is_fasta, 1);
  std::free(dst.bases);
}

TEST(DuplicateRead, AuxTextFitsUpToNineTimesTheNamePlus38) {
  // With an empty name the block is n + 40 bytes: 38 characters and the two
  // terminators fill it exactly (AddressSanitizer checks the edge).
  char name[] = "";
  char bases[] = "ACGT";
  std::string fits(38, 't'), too_long(39, 't');
  SeqRecord src = make_record(name, bases, 4, nullptr, 1);
  src.aux_text = fits.data();
  SeqRecord dst{};
  ASSERT_EQ(duplicateRead(&src, &dst), 0);
  // The empty name still takes one byte for its terminator, so 4 + 1 + 38 + 1 = 44 bytes are used,
  // which is n + 40 for n = 4.
  EXPECT_EQ(dst.aux_text, dst.bases + 4 + 1);
  EXPECT_EQ(std::string(dst.aux_text), fits);
  std::free(dst.bases);

  // Only the text grows by one character, so the refusal can come from nothing else.
  src.aux_text = too_long.data();
  dst = SeqRecord{};
  // Non-empty starting values make the clearing visible. The pointer is to a local array, so a
  // refusal has to drop it without freeing it.
  dst.bases = bases;
  dst.length = 9;
  EXPECT_EQ(duplicateRead(&src, &dst), 1);
  EXPECT_EQ(dst.bases, nullptr);
  EXPECT_EQ(dst.length, 0);
}

TEST(DuplicateRead, MissingQualityValuesGiveAZeroFilledArea) {
  char name[] = "q";
  char bases[] = "ACGTAC";
  // A FASTQ record keeps its second area even with null quals, which puts the name at 6 + 6 = 12.
  // The reverse complement treats the same input differently and makes one area.
  SeqRecord src = make_record(name, bases, 6, nullptr, 0);
  SeqRecord dst{};
  ASSERT_EQ(duplicateRead(&src, &dst), 0);
  ASSERT_EQ(reinterpret_cast<char*>(dst.quals), dst.bases + 6);
  EXPECT_EQ(std::vector<int8_t>(dst.quals, dst.quals + 6), std::vector<int8_t>(6, 0));
  EXPECT_EQ(dst.name, dst.bases + 12);
  std::free(dst.bases);
}

TEST(ReverseCompliment, ReversesBasesAndQualities) {
  char name[] = "rc";
  // Reversed this is NTGCA, and complementing each letter gives NACGT, with N unchanged.
  char bases[] = "ACGTN";
  int8_t quals[] = {1, 2, 3, 4, 5};
  char aux[] = "aux", comment[] = "c";
  SeqRecord src = make_record(name, bases, 5, quals, 0);
  src.aux_word = -3;
  SeqRecord dst{};
  // Both pointers are set in the destination only, because the reverse complement leaves them as
  // they were; duplicateRead, by contrast, places aux_text in its block.
  dst.aux_text = aux;
  dst.comment = comment;
  ASSERT_EQ(reverseCompliment(&src, &dst), 0);
  EXPECT_EQ(std::string(dst.bases, 5), "NACGT");
  EXPECT_EQ(reinterpret_cast<char*>(dst.quals), dst.bases + 5);
  EXPECT_EQ(std::vector<int8_t>(dst.quals, dst.quals + 5), (std::vector<int8_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ(dst.name, dst.bases + 10);
  EXPECT_STREQ(dst.name, "rc");
  EXPECT_EQ(dst.aux_word, -3);
  EXPECT_EQ(dst.aux_text, aux);
  EXPECT_EQ(dst.comment, comment);
  EXPECT_EQ(src.bases, bases);
  EXPECT_EQ(std::string(bases), "ACGTN");
  std::free(dst.bases);
}

TEST(ReverseCompliment, ComplementsUpperCaseOnly) {
  struct Case {
    std::string in, out;
  };
  // Lower case and other characters are moved but not changed: "aC-gT*n" reverses to "n*Tg-Ca",
  // then only T and C are complemented, giving "n*Ag-Ga".
  const std::vector<Case> cases = {{"acgt", "tgca"}, {"AACG", "CGTT"}, {"aC-gT*n", "n*Ag-Ga"}};
  for (const Case& c : cases) {
    std::string bases = c.in;
    char name[] = "x";
    SeqRecord src = make_record(name, bases.data(), int32_t(bases.size()), nullptr, 1);
    SeqRecord dst{};
    ASSERT_EQ(reverseCompliment(&src, &dst), 0);
    EXPECT_EQ(std::string(dst.bases, size_t(dst.length)), c.out);
    EXPECT_EQ(dst.quals, nullptr);
    std::free(dst.bases);
  }
}

TEST(ReverseCompliment, FastqRecordWithoutQualsGetsOneArea) {
  char name[] = "x";
  char bases[] = "GGA";
  SeqRecord src = make_record(name, bases, 3, nullptr, 0);
  SeqRecord dst{};
  ASSERT_EQ(reverseCompliment(&src, &dst), 0);
  EXPECT_EQ(dst.quals, nullptr);
  EXPECT_EQ(dst.is_fasta, 0);
  EXPECT_EQ(dst.name, dst.bases + 3);
  EXPECT_EQ(std::string(dst.bases, 3), "TCC");
  std::free(dst.bases);
}

TEST(Copies, RefuseWhatCannotBeCopied) {
  char name[] = "n";
  char bases[] = "ACGT";
  // A recognisable non-null pointer tells the two refusals apart: duplicateRead nulls bases,
  // reverseCompliment leaves it, and both set length to 0.
  char sentinel[] = "old";
  int8_t quals[] = {1, 1, 1, 1};
  struct Case {
    const char* label;
    SeqRecord src;
  };
  // The arrays hold only four bases, so the INT32_MAX case must be refused before any base is
  // read.
  const std::vector<Case> cases = {
      {"length 0", make_record(name, bases, 0, quals, 0)},
      {"negative length", make_record(name, bases, -4, quals, 0)},
      {"null bases", make_record(name, nullptr, 4, quals, 0)},
      // two areas of 2^31 - 1 bases do not fit a 32-bit area size
      {"area size overflows", make_record(name, bases, INT32_MAX, quals, 0)},
  };
  for (const Case& c : cases) {
    SeqRecord dup{};
    dup.bases = sentinel;
    dup.length = 5;
    const auto o = capture([&] { EXPECT_EQ(duplicateRead(&c.src, &dup), 1) << c.label; });
    EXPECT_EQ(dup.bases, nullptr) << c.label;
    EXPECT_EQ(dup.length, 0) << c.label;
    SeqRecord rc{};
    rc.bases = sentinel;
    rc.length = 5;
    const auto o2 = capture([&] { EXPECT_EQ(reverseCompliment(&c.src, &rc), 1) << c.label; });
    EXPECT_EQ(rc.bases, sentinel) << c.label;
    EXPECT_EQ(rc.length, 0) << c.label;
    EXPECT_EQ(o.out + o2.out, "") << c.label;
  }
}

TEST(Copies, RefuseACopyOntoItsOwnSource) {
  char name[] = "n";
  char bases[] = "ACGT";
  SeqRecord r = make_record(name, bases, 4, nullptr, 1);
  EXPECT_EQ(duplicateRead(&r, &r), 1);
  EXPECT_EQ(r.length, 0);
  // Rebuilt because the first refusal zeroed the length through the shared record; otherwise the
  // second call would be refused for its length instead of for the aliasing.
  r = make_record(name, bases, 4, nullptr, 1);
  EXPECT_EQ(reverseCompliment(&r, &r), 1);
  EXPECT_EQ(r.bases, bases);
  EXPECT_EQ(r.length, 0);
}

TEST(ReverseComplementContig, WritesIntoTheModuleBuffer) {
  // Here lower case is complemented and upper case is not, the opposite of reverseCompliment. The
  // steps below share one buffer that keeps its bytes between calls, so their order matters.
  EXPECT_EQ(Reverse_Complement_Contig("acgtn", 5), 0);
  EXPECT_EQ(std::string(rc_char_result(), 5), "nacgt");
  EXPECT_EQ(Reverse_Complement_Contig("ACGT", 4), 0);
  // The fifth byte is the "t" left by the previous call, which shows that no terminator is written
  // after the four new ones.
  EXPECT_EQ(std::string(rc_char_result(), 5), "TGCAt");  // order reversed, letters kept

  // This writes "gggttt"; the next call replaces the first three bytes with "caa".
  Reverse_Complement_Contig("aaaccc", 6);
  Reverse_Complement_Contig("ttg", 3);
  EXPECT_EQ(std::string(rc_char_result(), 6), "caattt");  // bytes 3 to 5 stay

  // The return value is 0 whether or not anything was written, so only the unchanged buffer shows
  // that these lengths do nothing.
  EXPECT_EQ(Reverse_Complement_Contig("gggg", 0), 0);
  EXPECT_EQ(Reverse_Complement_Contig("gggg", -2), 0);
  EXPECT_EQ(std::string(rc_char_result(), 6), "caattt");

  const std::string full(500, 'a');
  Reverse_Complement_Contig(full.c_str(), 500);
  EXPECT_EQ(std::string(rc_char_result(), 500), std::string(500, 't'));
  // A length of 500 fills the buffer and 501 is ignored entirely: a partial write would have left
  // "c" in place of "t".
  const std::string too_long(501, 'g');
  EXPECT_EQ(Reverse_Complement_Contig(too_long.c_str(), 501), 0);
  EXPECT_EQ(std::string(rc_char_result(), 500), std::string(500, 't'));
}

}  // namespace
