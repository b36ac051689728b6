// SAM and CRAM reads counted through htslib; BAM by its own record walk.
#include "gcstat/alignments.h"

#include "gcstat/bam_reads.h"

#include <fcntl.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>

namespace gcstat {

// Recognises SAM, BAM and CRAM input by its content and counts the G/C and A/T of its reads. A
// caller first asks for the format, by path or by open descriptor, then hands it to the matching
// scan function, which trusts it and does not look again. Both scan functions give BAM to
// scan_bam_fd and any other format to htslib, whose reads go one by one into a GcRecordFeed that
// runs the callbacks and keeps the totals.
AlignmentFormat alignment_format(const std::string& path) {
  // Only a regular file is looked at twice: a pipe's bytes would be used up.
  struct stat st;
  if (path == "-" || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return AlignmentFormat::none;
  // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the file's place since
  // the stat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return AlignmentFormat::none;
  const AlignmentFormat format = alignment_format_fd(fd);
  ::close(fd);
  return format;
}

AlignmentFormat alignment_format_fd(int fd) {
  // Closing an hFILE closes its descriptor, so htslib gets a duplicate and fd stays open. Both
  // share one file offset, so detection can move fd's position.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return AlignmentFormat::none;
  hFILE* f = hdopen(own, "r");
  if (!f) {
    ::close(own);
    return AlignmentFormat::none;
  }
  htsFormat format{};
  const int detected = hts_detect_format2(f, nullptr, &format);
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

// SAM and CRAM, read by htslib from `path`, or from fd when it is not -1.
fastx::GcFile scan_with_htslib(const std::string& path, int fd,
                               const fastx::GcScanOptions& options) {
  fastx::GcFile failed;
  failed.status = fastx::GcFile::Status::read_error;
  // This setting is process-wide and stays off after the scan.
  hts_set_log_level(HTS_LOG_OFF);  // failures are told by vandu_gcstat's own messages
  samFile* opened = nullptr;
  if (fd < 0) {
    opened = sam_open(path.c_str(), "r");
  } else if (const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0); own >= 0) {
    // Ownership moves from own to h to opened; a step that fails must release what the step before
    // it held.
    hFILE* h = hdopen(own, "r");  // closed with the file
    if (!h) ::close(own);
    opened = h ? hts_hopen(h, path.c_str(), "r") : nullptr;
    if (h && !opened) hclose_abruptly(h);
  }
  const std::unique_ptr<samFile, int (*)(samFile*)> in(opened, hts_close);
  if (!in) {
    failed.status = fastx::GcFile::Status::cannot_open;
    return failed;
  }
  const int threads = options.threads > 0 ? options.threads : fastx::processors_available();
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
  // Each call overwrites the same bam1_t, so name and sequence pointers last only until the next
  // read.
  while ((r = sam_read1(in.get(), header.get(), read.get())) >= 0) {
    const bam1_t& b = *read;
    // These lines repeat a read that has its own primary line; counting them would count it twice.
    if (b.core.flag & (kSecondary | kSupplementary)) continue;
    feed_read(feed, bam_get_qname(&b), bam_get_seq(&b), b.core.l_qseq, windows ? &bases : nullptr,
              windows && options.reverse_strand_as_read && (b.core.flag & kReverse));
  }
  // The feed's totals are dropped here, though callbacks have already run for the earlier reads.
  if (r < -1) return failed;  // -1 is the end; anything less, a failure
  return feed.file();
}

}  // namespace

// Only the BAM scan is given `failure`; the htslib route leaves it untouched.
fastx::GcFile scan_alignments(const std::string& path, AlignmentFormat format,
                              const fastx::GcScanOptions& options, std::string& failure) {
  if (format != AlignmentFormat::bam) return scan_with_htslib(path, -1, options);
  fastx::GcFile refused;
  refused.status = fastx::GcFile::Status::cannot_open;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return refused;
  struct stat st;
  // Checks the opened descriptor, not the path, so the size passed on belongs to the file being
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return refused;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const fastx::GcFile file = scan_bam_fd(fd, st.st_size, options, failure);
  ::close(fd);
  return file;
}

fastx::GcFile scan_alignments_fd(int fd, const std::string& path, AlignmentFormat format,
                                 const fastx::GcScanOptions& options, std::string& failure) {
  // The -1 stands for no measured size, unlike the st_size passed for a path.
  if (format == AlignmentFormat::bam) return scan_bam_fd(fd, -1, options, failure);
  return scan_with_htslib(path, fd, options);
}

}  // namespace gcstat
