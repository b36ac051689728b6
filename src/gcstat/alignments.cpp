// SAM, BAM and CRAM reads counted through htslib.
#include "gcstat/alignments.h"

#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <sys/stat.h>

#include <memory>
#include <new>

namespace gcstat {

AlignmentFormat alignment_format(const std::string& path) {
  // Only a regular file is looked at twice: a pipe's bytes would be used up.
  struct stat st;
  if (path == "-" || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return AlignmentFormat::none;
  hFILE* f = hopen(path.c_str(), "r");
  if (!f) return AlignmentFormat::none;
  htsFormat format{};
  const int detected = hts_detect_format2(f, path.c_str(), &format);
  hclose_abruptly(f);
  if (detected < 0) return AlignmentFormat::none;
  switch (format.format) {
    case sam: return AlignmentFormat::sam;
    case bam: return AlignmentFormat::bam;
    case cram: return AlignmentFormat::cram;
    default: return AlignmentFormat::none;
  }
}

std::string_view alignment_format_name(AlignmentFormat format) {
  switch (format) {
    case AlignmentFormat::sam: return "SAM";
    case AlignmentFormat::bam: return "BAM";
    case AlignmentFormat::cram: return "CRAM";
    case AlignmentFormat::none: break;
  }
  return "-";
}

namespace {

// G/C and A/T bases in a byte of two 4-bit bases (htslib's seq_nt16 codes).
struct PackedCounts {
  uint8_t gc[256];
  uint8_t at[256];
};

const PackedCounts& packed_counts() {
  static const PackedCounts table = [] {
    PackedCounts t{};
    for (int byte = 0; byte < 256; ++byte)
      for (const int code : {byte >> 4, byte & 0xf}) {
        const char base = seq_nt16_str[code];
        t.gc[byte] += base == 'G' || base == 'C';
        t.at[byte] += base == 'A' || base == 'T';
      }
    return t;
  }();
  return table;
}

}  // namespace

fastx::GcFile scan_alignments(const std::string& path, const fastx::GcScanOptions& options,
                              int threads) {
  fastx::GcFile failed;
  failed.status = fastx::GcFile::Status::read_error;
  hts_set_log_level(HTS_LOG_OFF);  // failures are told by vandu_gcstat's own messages
  const std::unique_ptr<samFile, int (*)(samFile*)> in(sam_open(path.c_str(), "r"), hts_close);
  if (!in) {
    failed.status = fastx::GcFile::Status::cannot_open;
    return failed;
  }
  if (threads <= 0) threads = fastx::processors_available();
  if (threads > 1) hts_set_threads(in.get(), threads);
  // Only what the counts need is decoded from CRAM.
  hts_set_opt(in.get(), CRAM_OPT_REQUIRED_FIELDS, SAM_QNAME | SAM_FLAG | SAM_SEQ);
  const std::unique_ptr<sam_hdr_t, void (*)(sam_hdr_t*)> header(sam_hdr_read(in.get()),
                                                                sam_hdr_destroy);
  if (!header) return failed;
  const std::unique_ptr<bam1_t, void (*)(bam1_t*)> read(bam_init1(), bam_destroy1);
  if (!read) throw std::bad_alloc();
  fastx::GcRecordFeed feed(options);
  const bool windows = options.window > 0 && options.on_window;
  std::string bases;
  int r;
  while ((r = sam_read1(in.get(), header.get(), read.get())) >= 0) {
    const bam1_t& b = *read;
    if (b.core.flag & (BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) continue;
    const uint8_t* seq = bam_get_seq(&b);
    if (!windows) {  // counted two bases a byte, as stored
      const PackedCounts& table = packed_counts();
      int64_t gc = 0, at = 0;
      const int32_t whole = b.core.l_qseq / 2;
      for (int32_t i = 0; i < whole; ++i) {
        gc += table.gc[seq[i]];
        at += table.at[seq[i]];
      }
      if (b.core.l_qseq % 2) {  // the last base is the high half of its byte
        gc += table.gc[seq[whole] & 0xf0];
        at += table.at[seq[whole] & 0xf0];
      }
      feed.add_counted(bam_get_qname(&b), b.core.l_qseq, gc, at);
      continue;
    }
    bases.resize(size_t(b.core.l_qseq));
    for (int32_t i = 0; i < b.core.l_qseq; ++i) bases[size_t(i)] = seq_nt16_str[bam_seqi(seq, i)];
    feed.add(bam_get_qname(&b), bases);
  }
  if (r < -1) return failed;  // -1 is the end; anything less, a failure
  fastx::GcFile file = feed.file();
  return file;
}

}  // namespace gcstat
