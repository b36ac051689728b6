// The reader's entry points, composed of the stages: extractFastq (load, check)
// and decodeFastq (load, check, decode), their twins over text already loaded,
// and case folding.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "kernels/kernels.h"
#include "reader/layout_walker.h"
#include "reader/messages.h"
#include "reader/stages.h"

namespace fastx {

namespace {

// Shared last step of decode_file and decode_loaded. Decoding overwrites the text in place and the
// records point into it, so the layout must be taken beforehand and the buffer must outlive the
// records.
Decoded decode_after_check(char* buffer, int64_t size, int64_t buffer_length, const Layout& layout,
                           SeqRecord* records, int64_t record_slots, bool fold_and_count = false,
                           bool every_fasta_record = false) {
  if (size == 0 || !records) return {};
  // The walk does not count a marker that starts a line right after a header or plus line, so
  // FASTA text can hold more records than layout.count; every_fasta_record lets the slots alone
  // set the limit.
  const int64_t counted = every_fasta_record && layout.fasta ? record_slots : layout.count;
  // With 5 counted and 3 slots the capacity is 3. It also matters to decode_text, which accepts a
  // FASTQ record into the last slot without looking for a header after it.
  const int64_t capacity = std::min({counted, record_slots, int64_t(INT32_MAX)});
  const Decoded decoded =
      decode_text(buffer, size, buffer_length, layout.fasta, capacity, records, fold_and_count);
  // Records decoded before the overlong one are still returned.
  if (decoded.too_long) std::puts(kRecordTooLong);
  return decoded;
}

}  // namespace

int64_t extract_count(const char* path, char* buffer, int64_t buffer_length) {
  // At least one byte is required because check_layout looks at the first byte even when the text
  // is empty.
  if (!path || !buffer || buffer_length < 1) return 0;
  const LoadResult loaded = load_text(path, buffer, buffer_length, Entry::extract);
  if (!loaded.found) return 0;
  return check_layout(buffer, loaded.size, path, Entry::extract).count;
}

Decoded decode_file(const char* path, char* buffer, int64_t buffer_length, SeqRecord* records,
                    int64_t record_slots) {
  if (!path || !buffer || buffer_length < 1) return {};
  const LoadResult loaded = load_text(path, buffer, buffer_length, Entry::decode);
  if (!loaded.found) return {};
  const Layout layout = check_layout(buffer, loaded.size, path, Entry::decode);
  return decode_after_check(buffer, loaded.size, buffer_length, layout, records, record_slots);
}

// The loaded-text twins print what the load stage would have printed for a
// file with this text (its no-data message), then go on as their entry points.
Layout count_loaded(const char* text, int64_t size, const char* path) {
  report_load(Entry::extract, size, false, path);
  return check_layout(text, size, path, Entry::extract);
}

Decoded decode_loaded(char* text, int64_t size, int64_t buffer_length, SeqRecord* records,
                      int64_t record_slots, const char* path, const LayoutWalk* known,
                      bool fold_and_count, bool every_fasta_record) {
  report_load(Entry::decode, size, false, path);
  // A walk passed in as known saves walking the text again; its messages are still printed.
  const Layout layout = check_layout(text, size, path, Entry::decode, known);
  return decode_after_check(text, size, buffer_length, layout, records, record_slots,
                            fold_and_count, every_fasta_record);
}

}  // namespace fastx

int extractFastq(const char* path, char* buffer, int64_t buffer_length) {
  const int64_t count = fastx::extract_count(path, buffer, buffer_length);
  // Clamped, not wrapped: a count of 3000000000 returns 2147483647.
  return int(std::min(count, int64_t(INT32_MAX)));
}

SeqRecord* decodeFastq(const char* path, int* n_records, int64_t* base_total, char* buffer,
                       int64_t buffer_length, SeqRecord* records, int64_t record_slots) {
  const fastx::Decoded decoded =
      fastx::decode_file(path, buffer, buffer_length, records, record_slots);
  // The cast cannot overflow, since the capacity was capped at INT32_MAX.
  if (n_records) *n_records = int(decoded.records);
  if (base_total) *base_total = decoded.bases;
  // The caller's array comes back even when nothing was decoded, so only n_records tells how many
  // entries are filled.
  return records;
}

void fastaUC(SeqRecord* records, int count) {
  const auto& k = vandu::kernels::active();
  // A null array ends the loop at once. Lengths of zero or less are skipped, as a negative one
  // would become a huge size_t.
  for (int i = 0; records && i < count; ++i)
    if (records[i].length > 0) k.fold_upper(records[i].bases, size_t(records[i].length));
}

void fastaLC(SeqRecord* records, int count) {
  const auto& k = vandu::kernels::active();
  for (int i = 0; records && i < count; ++i)
    if (records[i].length > 0) k.fold_lower(records[i].bases, size_t(records[i].length));
}
