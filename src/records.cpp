// Record operations on decoded records: the quality threshold count, and the
// two copies (plain and reverse-complemented) into one fresh block each.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "reader/stages.h"

namespace fastx {
namespace {

constexpr const char* kCopyAllocFailed = "ERROR reverseCompliment: malloc";

// Sizes the copy block of a record whose data takes `areas` areas of `length`
// bytes: n + 10 * L + 40. False when n or the block size do not fit.
bool copy_block_size(int32_t length, int areas, size_t name_length, int32_t* n, size_t* bytes) {
  // The product must fit 32 bits, so 2^30 bases with two areas are refused, and so is a record
  // without bases.
  if (__builtin_mul_overflow(length, areas, n) || *n <= 0) return false;
  size_t name_room = 0;
  // With 100 bases, two areas and an 8-byte name, n is 200 and the block takes 80 + 200 + 40 = 320
  // bytes.
  return !__builtin_mul_overflow(name_length, size_t(10), &name_room) &&
         !__builtin_add_overflow(name_room, size_t(*n) + 40, bytes);
}

}  // namespace

}  // namespace fastx

int countQthresh(const SeqRecord* record, int threshold) {
  // FASTA records have no quality to test, so every base counts as passing.
  if (record->is_fasta != 0) return record->length;
  if (record->length <= 0 || !record->quals) return 0;
  int passed = 0;
  // The threshold itself passes: values 10, 20, 30 against 20 give 2.
  for (int32_t i = 0; i < record->length; ++i) passed += record->quals[i] >= threshold;
  return passed;
}

int duplicateRead(const SeqRecord* src, SeqRecord* dst) {
  dst->bases = nullptr;
  dst->length = 0;
  if (src == dst || !src->bases) return 1;
  const bool with_quals = src->is_fasta == 0;
  const size_t name_length = std::strlen(src->name);
  int32_t n = 0;
  size_t bytes = 0;
  if (!fastx::copy_block_size(src->length, 1 + with_quals, name_length, &n, &bytes)) return 1;
  const size_t text_length = src->aux_text ? std::strlen(src->aux_text) : 0;
  // Behind the areas lie 10 * name_length + 40 bytes; the name and the two closing zero bytes take
  // name_length + 2 of them. An 8-byte name leaves room for 110 bytes of text.
  if (text_length > 9 * name_length + 38) return 1;  // would not fit behind the name
  char* block = static_cast<char*>(std::malloc(bytes));
  if (!block) {
    std::puts(fastx::kCopyAllocFailed);
    return 1;
  }
  // bases is the start of the block that name, quals and aux_text point into, so freeing bases
  // releases them all.
  dst->bases = block;
  dst->name = block + n;
  std::memcpy(dst->name, src->name, name_length + 1);
  dst->aux_text = nullptr;
  dst->aux_word = src->aux_word;
  if (src->aux_text) {
    dst->aux_text = block + n + name_length + 1;
    std::memcpy(dst->aux_text, src->aux_text, text_length + 1);
  }
  dst->quals = with_quals ? reinterpret_cast<int8_t*>(block + src->length) : nullptr;
  dst->is_fasta = src->is_fasta;
  dst->length = src->length;
  std::memcpy(block, src->bases, size_t(src->length));
  // The quality area depends on is_fasta alone, so a FASTQ record with null quals gets a copy
  // filled with zeros.
  if (with_quals) {
    if (src->quals)
      std::memcpy(dst->quals, src->quals, size_t(src->length));
    else
      std::memset(dst->quals, 0, size_t(src->length));
  }
  return 0;
}

int reverseCompliment(const SeqRecord* src, SeqRecord* dst) {
  dst->length = 0;
  if (src == dst || !src->bases) return 1;
  // Here the quals pointer decides, not is_fasta: null quals stay null in the copy.
  const bool with_quals = src->quals != nullptr;
  const size_t name_length = std::strlen(src->name);
  int32_t n = 0;
  size_t bytes = 0;
  if (!fastx::copy_block_size(src->length, 1 + with_quals, name_length, &n, &bytes)) return 1;
  char* block = static_cast<char*>(std::malloc(bytes));
  // Stored before the test, so a failed allocation leaves bases null.
  dst->bases = block;
  if (!block) {
    std::puts(fastx::kCopyAllocFailed);
    return 1;
  }
  dst->name = block + n;
  std::memcpy(dst->name, src->name, name_length + 1);
  dst->aux_word = src->aux_word;
  dst->quals = with_quals ? reinterpret_cast<int8_t*>(block + src->length) : nullptr;
  dst->length = src->length;
  dst->is_fasta = src->is_fasta;
  const int32_t length = src->length;
  // Only upper-case A, C, G and T are complemented; other bytes just change place, so AACGn
  // becomes nCGTT.
  for (int32_t i = 0; i < length; ++i)
    block[i] = char(fastx::kComplementUpper[uint8_t(src->bases[length - 1 - i])]);
  // Values are reversed unchanged, which keeps each with its base.
  if (with_quals)
    for (int32_t i = 0; i < length; ++i) dst->quals[i] = src->quals[length - 1 - i];
  return 0;
}
