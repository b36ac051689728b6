// SAM and CRAM reads counted through htslib; BAM by its own record walk.
#include "alignments/alignments.h"

#include "alignments/bam_reads.h"

#include <fcntl.h>
#include <htslib/cram.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/sam.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "gcstat/inputs/replayed_input.h"

namespace gcstat {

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

bool readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// The file a REF_PATH or REF_CACHE entry names for MD5 `md5`: each %Ns is
// the next N characters of it, %s the rest; an entry without %s is a
// directory holding files named by the MD5.
std::string md5_file(std::string_view entry, std::string_view md5) {
  std::string file;
  bool whole = false;
  for (size_t i = 0; i < entry.size(); ++i) {
    size_t j = i + 1;
    size_t n = 0;
    while (entry[i] == '%' && j < entry.size() && entry[j] >= '0' && entry[j] <= '9')
      n = n * 10 + size_t(entry[j++] - '0');
    if (entry[i] != '%' || j >= entry.size() || entry[j] != 's') {
      file += entry[i];
      continue;
    }
    if (n == 0) n = md5.size(), whole = true;
    file += md5.substr(0, n);
    md5.remove_prefix(std::min(n, md5.size()));
    i = j;
  }
  if (!whole && file == entry) {
    file += '/';
    file.append(md5);
  }
  return file;
}

// Whether the reference of MD5 `md5` is in a local REF_CACHE or REF_PATH
// entry (entries that are URLs are not looked at: nothing here asks the
// network).
bool md5_found(std::string_view md5) {
  std::vector<std::string> entries;
  const char* cache = std::getenv("REF_CACHE");
  const char* path = std::getenv("REF_PATH");
  if (cache && *cache) {
    entries.emplace_back(cache);
  } else if (!path) {  // htslib's own cache
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg)
      entries.push_back(std::string(xdg) + "/hts-ref/%2s/%2s/%s");
    else if (home && *home)
      entries.push_back(std::string(home) + "/.cache/hts-ref/%2s/%2s/%s");
  }
  if (path) {
    std::string_view rest = path;
    while (!rest.empty()) {
      size_t end = rest.find(':');
      // A URL's "://" does not end its entry.
      while (end != std::string_view::npos && rest.substr(end, 3) == "://")
        end = rest.find(':', end + 3);
      const std::string_view entry = rest.substr(0, end);
      if (!entry.empty() && entry.find("://") == std::string_view::npos)
        entries.emplace_back(entry);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  for (const std::string& entry : entries)
    if (readable(md5_file(entry, md5))) return true;
  return false;
}

// Whether every reference the CRAM's header names can be found: in the file
// given as `reference`, by its MD5, or at its UR.
bool cram_references_found(sam_hdr_t* header, const std::string& reference) {
  if (!reference.empty()) return readable(reference);
  kstring_t tag = KS_INITIALIZE;
  bool found = true;
  for (int i = 0, n = sam_hdr_nref(header); found && i < n; ++i) {
    const char* name = sam_hdr_tid2name(header, i);
    bool here = false;
    if (sam_hdr_find_tag_id(header, "SQ", "SN", name, "M5", &tag) == 0)
      here = md5_found(std::string_view(tag.s, tag.l));
    if (!here && sam_hdr_find_tag_id(header, "SQ", "SN", name, "UR", &tag) == 0) {
      std::string_view ur(tag.s, tag.l);
      if (ur.substr(0, 7) == "file://") ur.remove_prefix(7);
      here = ur.find("://") == std::string_view::npos && readable(std::string(ur));
    }
    found = here;
  }
  ks_free(&tag);
  return found;
}

// A reference at a UR that names no file would be looked for there anyway,
// and htslib would say so on standard error whatever its log level: the
// CRAM's own header forgets it, and the failure is told in one line.
void forget_missing_urs(cram_fd* cram) {
  sam_hdr_t* header = cram ? cram_fd_get_header(cram) : nullptr;
  if (!header) return;
  kstring_t tag = KS_INITIALIZE;
  for (int i = 0, n = sam_hdr_nref(header); i < n; ++i) {
    const char* name = sam_hdr_tid2name(header, i);
    if (sam_hdr_find_tag_id(header, "SQ", "SN", name, "UR", &tag) != 0) continue;
    std::string_view ur(tag.s, tag.l);
    if (ur.substr(0, 5) == "file:") ur.remove_prefix(5);
    struct stat st;
    if (ur.find("://") == std::string_view::npos && ::stat(std::string(ur).c_str(), &st) != 0)
      sam_hdr_remove_tag_id(header, "SQ", "SN", name, "UR");
  }
  ks_free(&tag);
}

// SAM and CRAM, read by htslib from fd (the first `size` bytes when size >=
// 0: through a replayed input that ends where they do, when the file goes
// on past them).
fastx::GcFile scan_with_htslib(const std::string& path, int fd, int64_t size,
                               const fastx::GcScanOptions& options, bool cram,
                               const std::string& reference, std::string& failure) {
  fastx::GcFile failed;
  failed.status = fastx::GcFile::Status::read_error;
  hts_set_log_level(HTS_LOG_OFF);  // failures are told by vandu_gcstat's own messages
  std::optional<ReplayedInput> bounded;
  struct stat st;
  if (size >= 0) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return failed;
    if (::fstat(fd, &st) != 0 || st.st_size != size) {  // more bytes follow
      bounded.emplace(fd, size_t(std::min<int64_t>(size, int64_t(ReplayedInput::kHeld))), size);
      fd = bounded->fd();
      if (fd < 0) return failed;
    }
  }
  samFile* opened = nullptr;
  if (const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0); own >= 0) {
    hFILE* h = hdopen(own, "r");  // closed with the file
    if (!h) ::close(own);
    opened = h ? hts_hopen(h, path.c_str(), "r") : nullptr;
    if (h && !opened) hclose_abruptly(h);
  }
  // The file is open already: htslib that cannot begin to read it fails as
  // it does on a header it cannot read.
  const std::unique_ptr<samFile, int (*)(samFile*)> in(opened, hts_close);
  if (!in) return failed;
  // Two threads at least, however many the file was given: htslib decoding
  // on a thread pool and on its caller alone disagree on some damaged CRAM
  // (one reads on where the other fails), and a file's verdict is not to
  // hang on the processors it got.
  const int threads = options.threads > 0 ? options.threads : fastx::processors_available();
  hts_set_threads(in.get(), std::max(threads, 2));
  if (cram && !reference.empty() &&
      (!readable(reference) || hts_set_fai_filename(in.get(), reference.c_str()) != 0)) {
    failure = kNoCramReference;
    return failed;
  }
  if (cram && in->format.format == htsExactFormat::cram) forget_missing_urs(in->fp.cram);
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
    if (b.core.flag & (kSecondary | kSupplementary)) continue;
    feed_read(feed, bam_get_qname(&b), bam_get_seq(&b), b.core.l_qseq, windows ? &bases : nullptr,
              windows && options.reverse_strand_as_read && (b.core.flag & kReverse));
  }
  if (bounded && bounded->finish()) return failed;
  if (r < -1) {  // -1 is the end; anything less, a failure
    if (cram && !cram_references_found(header.get(), reference)) failure = kNoCramReference;
    return failed;
  }
  return feed.file();
}

}  // namespace

fastx::GcFile scan_alignments_fd(int fd, int64_t size, const std::string& path,
                                 AlignmentFormat format, const fastx::GcScanOptions& options,
                                 const std::string& reference, std::string& failure) {
  if (format == AlignmentFormat::bam) {
    if (size >= 0 && ::lseek(fd, 0, SEEK_SET) != 0) {
      fastx::GcFile failed;
      failed.status = fastx::GcFile::Status::read_error;
      return failed;
    }
    return scan_bam_fd(fd, size, options, failure);
  }
  return scan_with_htslib(path, fd, size, options, format == AlignmentFormat::cram, reference,
                          failure);
}

}  // namespace gcstat
