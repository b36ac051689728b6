// Alignments as input: SAM, BAM and CRAM give their reads' rows; BAM records
// walked in pieces of any size, cut or damaged anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "alignments/bam_reads.h"
#include "gcstat/writers/format.h"
#include "gcstat_support.h"
#include "support.h"

using testing_support::Output;
using testing_support::run_gcstat;
using testing_support::TempDir;

namespace {

// Reads in SAM, BAM and CRAM (made from FASTQ by samtools import) give the
// FASTQ's rows in every mode, the files table naming their format.
TEST(GcstatAlignments, SameRowsAsTheirFastq) {
  TempDir dir;
  dir.write("reads.fq", testing_support::random_reads(1500, 9, false));
  ASSERT_EQ(std::system(("cd '" + dir.path() +
                         "' && samtools import -0 reads.fq -o reads.bam && "
                         "samtools import -0 reads.fq -O cram -o reads.cram && "
                         "samtools import -0 reads.fq -O sam -o reads.sam")
                            .c_str()),
            0);
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"-r"}, {"-H"}, {"-w", "40", "-s", "25"}}) {
    std::vector<std::string> args = mode;
    args.push_back("reads.fq");
    const Output fastq = run_gcstat(args, dir.path());
    ASSERT_EQ(fastq.status, 0);
    for (const std::string format : {"bam", "cram", "sam"}) {
      args.back() = "reads." + format;
      const Output got = run_gcstat(args, dir.path());
      std::string want = fastq.out;
      for (size_t at = 0; (at = want.find("reads.fq", at)) != std::string::npos; at += 6)
        want.replace(at, 8, "reads." + format);
      std::string upper = format;
      for (char& c : upper) c = char(c - 32);
      if (const size_t at = want.find("\tFASTQ\t"); at != std::string::npos)
        want.replace(at + 1, 5, upper);
      EXPECT_EQ(got.out, want) << format;
      EXPECT_EQ(got.err, "") << format;
      EXPECT_EQ(got.status, 0) << format;
    }
  }
}

// Secondary and supplementary alignments are left out; a reverse-strand read
// counts as stored; a read without a stored sequence is a record of none.
TEST(GcstatAlignments, PrimaryAndUnmappedReadsOnly) {
  TempDir dir;
  dir.write("a.sam",
            "@HD\tVN:1.6\n@SQ\tSN:c\tLN:100\n"
            "p\t0\tc\t1\t60\t4M\t*\t0\t0\tGGCA\t*\n"
            "r\t16\tc\t1\t60\t3M\t*\t0\t0\tAAT\t*\n"
            "s\t256\tc\t1\t60\t4M\t*\t0\t0\tGGGG\t*\n"
            "x\t2048\tc\t1\t60\t4M\t*\t0\t0\tCCCC\t*\n"
            "u\t4\t*\t0\t0\t*\t*\t0\t0\tNNGC\t*\n"
            "e\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*\n");
  const Output o = run_gcstat({"-r", "a.sam"}, dir.path());
  EXPECT_EQ(o.out, std::string(gcstat::kRecordsHeader) +
                       "a.sam\tp\t4\t3\t1\t75.0000\n"
                       "a.sam\tr\t3\t0\t3\t0.0000\n"
                       "a.sam\tu\t4\t2\t0\t100.0000\n"
                       "a.sam\te\t0\t0\t0\tNA\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

// ------------------------------------------------------------ BAM records

// A read as BAM stores it; its bases in BAM's letters ("=ACMGRSVTWYHKDBN").
struct BamRead {
  std::string name;
  uint16_t flag = 0;
  std::string bases;
  uint16_t cigar_ops = 0;
  std::string tags;
};

std::string le(int64_t v, int bytes) { return testing_support::little_endian(uint32_t(v), bytes); }

std::string bam_record(const BamRead& r) {
  static const std::string codes = "=ACMGRSVTWYHKDBN";
  std::string seq((r.bases.size() + 1) / 2, '\0');
  for (size_t i = 0; i < r.bases.size(); ++i)
    seq[i / 2] = char(seq[i / 2] | int(codes.find(r.bases[i])) << (i % 2 ? 0 : 4));
  std::string body = le(-1, 4) + le(-1, 4) + le(int64_t(r.name.size()) + 1, 1) + le(255, 1) +
                     le(4680, 2) + le(r.cigar_ops, 2) + le(r.flag, 2) +
                     le(int64_t(r.bases.size()), 4) + le(-1, 4) + le(-1, 4) + le(0, 4) + r.name +
                     '\0' + std::string(4 * size_t(r.cigar_ops), '\x40') + seq +
                     std::string(r.bases.size(), '\xff') + r.tags;
  return le(int64_t(body.size()), 4) + body;
}

// BAM text (as inflated): the header with its text and two references, then
// the reads.
const std::string kBamHeaderText =
    "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c1\tLN:100\n@SQ\tSN:c22\tLN:5\n";

std::string bam_text(const std::vector<BamRead>& reads) {
  const std::string& text = kBamHeaderText;
  std::string bam = std::string("BAM\1", 4) + le(int64_t(text.size()), 4) + text + le(2, 4);
  bam += le(3, 4) + "c1" + '\0' + le(100, 4) + le(4, 4) + "c22" + '\0' + le(5, 4);
  for (const BamRead& r : reads) bam += bam_record(r);
  return bam;
}

struct WalkedRead {
  std::string name;
  int64_t length, gc, at;
  bool operator==(const WalkedRead&) const = default;
};

struct Walked {
  gcstat::BamWalk::Status status;
  std::vector<WalkedRead> reads;
};

// The text walked in pieces of `piece` bytes; with windows, the bases are
// decoded to letters and counted from them.
Walked walk_bam(const std::string& text, size_t piece, bool windows) {
  Walked w;
  fastx::GcScanOptions options;
  options.on_record = [&](const fastx::GcRecord& r) {
    w.reads.push_back({std::string(r.name), r.length, r.gc, r.at});
  };
  if (windows) {
    options.window = 1000;
    options.on_window = [](std::string_view, const fastx::GcWindow&) {};
  }
  fastx::GcRecordFeed feed(options);
  gcstat::BamWalk walk(feed, windows);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t at = 0; at < text.size() && walk.take(bytes + at, std::min(piece, text.size() - at));)
    at += piece;
  w.status = walk.finish();
  return w;
}

const std::vector<BamRead> kBamReads = {
    {"p", 0, "GGCA", 1, ""},
    {"reverse", 16, "AATCG", 2, "NMi\x01\x00\x00\x00"},
    {"secondary", 256, "GGGG", 1, ""},
    {"supplementary", 2048, "CCCC", 1, ""},
    {"both", 0x900, "CCC", 0, ""},
    {"unmapped", 4, "NNGCRYSW=", 0, "RGZgroup\0"},
    {"empty", 4, "", 0, ""},
    {std::string(254, 'n'), 4, std::string(333, 'C') + "AT", 0, ""},
};

// Reads kept: primary and unmapped ones, with what their letters count.
std::vector<WalkedRead> kept_reads(const std::vector<BamRead>& reads) {
  std::vector<WalkedRead> kept;
  for (const BamRead& r : reads) {
    if (r.flag & 0x900) continue;
    const int64_t gc = std::count(r.bases.begin(), r.bases.end(), 'G') +
                       std::count(r.bases.begin(), r.bases.end(), 'C');
    const int64_t at = std::count(r.bases.begin(), r.bases.end(), 'A') +
                       std::count(r.bases.begin(), r.bases.end(), 'T');
    kept.push_back({r.name, int64_t(r.bases.size()), gc, at});
  }
  return kept;
}

// Pieces of every size from one byte, counted or decoded: the same reads.
TEST(BamWalk, SameReadsForEveryPieceSize) {
  const std::string text = bam_text(kBamReads);
  const std::vector<WalkedRead> want = kept_reads(kBamReads);
  for (const size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(64), text.size()})
    for (const bool windows : {false, true}) {
      const Walked w = walk_bam(text, piece, windows);
      EXPECT_EQ(w.status, gcstat::BamWalk::Status::ok) << piece;
      EXPECT_EQ(w.reads, want) << piece << " " << windows;
    }
}

// Cut anywhere, the text is whole only between records (or after the
// header), and the reads before the cut are given.
TEST(BamWalk, ACutIsTruncatedInsideARecordOnly) {
  const std::string header = bam_text({});
  std::vector<size_t> ends = {header.size()};
  for (const BamRead& r : kBamReads) ends.push_back(ends.back() + bam_record(r).size());
  const std::string text = bam_text(kBamReads);
  for (size_t cut = 0; cut < text.size(); ++cut) {
    const Walked w = walk_bam(text.substr(0, cut), 5, false);
    const auto done = std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin();
    const bool between = std::find(ends.begin(), ends.end(), cut) != ends.end();
    ASSERT_EQ(w.status, between ? gcstat::BamWalk::Status::ok : gcstat::BamWalk::Status::truncated)
        << cut;
    const std::vector<BamRead> whole(kBamReads.begin(),
                                     kBamReads.begin() + std::max<ptrdiff_t>(0, done - 1));
    ASSERT_EQ(w.reads, kept_reads(whole)) << cut;
  }
}

// Asked for reverse-strand reads as sequenced, their windows are of the
// stored bases from the last, odd and even lengths alike; other reads' are
// as stored.
TEST(BamWalk, ReverseStrandWindowsFromTheLastBase) {
  const std::vector<BamRead> reads = {{"odd", 16, "AAGCTTCGA", 1, ""},
                                      {"even", 16, "GATTACAC", 1, ""},
                                      {"forward", 0, "GATTACAC", 1, ""}};
  const std::string text = bam_text(reads);
  for (const bool as_read : {false, true}) {
    std::vector<std::string> got, want;
    fastx::GcScanOptions options;
    options.window = 2;
    options.step = 1;
    options.on_window = [&](std::string_view name, const fastx::GcWindow& w) {
      got.push_back(std::string(name) + " " + std::to_string(w.start) + " " + std::to_string(w.gc) +
                    " " + std::to_string(w.at));
    };
    for (const BamRead& r : reads) {
      std::string bases = r.bases;
      if (as_read && (r.flag & 16)) std::reverse(bases.begin(), bases.end());
      for (size_t at = 0; at < bases.size(); ++at) {  // the last window: one base
        const std::string pair = bases.substr(at, 2);
        const auto gc =
            std::count_if(pair.begin(), pair.end(), [](char b) { return b == 'G' || b == 'C'; });
        want.push_back(r.name + " " + std::to_string(at) + " " + std::to_string(gc) + " " +
                       std::to_string(int64_t(pair.size()) - gc));
      }
    }
    fastx::GcRecordFeed feed(options);
    gcstat::BamWalk walk(feed, true, as_read);
    ASSERT_TRUE(walk.take(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    EXPECT_EQ(walk.finish(), gcstat::BamWalk::Status::ok);
    EXPECT_EQ(got, want) << as_read;
  }
}

// A field no BAM writer gives ends the walk as corrupt, the reads before it
// given.
TEST(BamWalk, ImpossibleFieldsAreCorrupt) {
  const std::string good = bam_text({{"a", 0, "GC", 1, ""}});
  const size_t text_length = 4, refs = 8 + kBamHeaderText.size(), first_name = refs + 4;
  const size_t record = good.size();
  struct Case {
    const char* name;
    size_t at;
    std::string bytes;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"magic", 3, "\2"},
      {"negative_header_text", text_length, le(-1, 4)},
      {"negative_reference_count", refs, le(-5, 4)},
      {"empty_reference_name", first_name, le(0, 4)},
      {"record_shorter_than_its_fields", record, le(31, 4)},
      {"no_read_name", record + 4 + 8, le(0, 1)},
      {"negative_length", record + 4 + 16, le(-2, 4)},
      {"bases_past_the_record", record + 4 + 16, le(40, 4)},
      {"cigar_past_the_record", record + 4 + 12, le(9, 2)},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::string text = good + bam_record({"b", 0, "ACGT", 1, ""});
    text.replace(c.at, c.bytes.size(), c.bytes);
    for (const size_t piece : {size_t(1), size_t(4096)}) {
      const Walked w = walk_bam(text, piece, false);
      EXPECT_EQ(w.status, gcstat::BamWalk::Status::corrupt) << c.name;
      EXPECT_EQ(w.reads,
                c.at >= record ? kept_reads({{"a", 0, "GC", 1, ""}}) : std::vector<WalkedRead>{})
          << c.name;
    }
  }
}

// BAM as files hold it (BGZF, gzip, no compression) and from standard input
// gives the reads' rows; damaged records and cut files fail, one line each,
// and the other files go on.
TEST(GcstatBam, EveryFormOfTheFileAndItsFailures) {
  TempDir dir;
  const std::string text = bam_text(kBamReads);
  dir.write("reads.bam", testing_support::bgzf(text, 100));
  dir.write("gzip.bam", testing_support::gzip(text));
  dir.write("plain.bam", text);
  std::string rows(gcstat::kRecordsHeader);
  for (const WalkedRead& r : kept_reads(kBamReads)) {
    rows += "{f}\t" + r.name + "\t" + std::to_string(r.length) + "\t" + std::to_string(r.gc) +
            "\t" + std::to_string(r.at) + "\t";
    gcstat::append_percent(rows, r.gc, r.at);
    rows += "\n";
  }
  auto rows_of = [&](const std::string& name) {
    std::string s = rows;
    for (size_t at; (at = s.find("{f}")) != std::string::npos;) s.replace(at, 3, name);
    return s;
  };
  for (const std::string name : {"reads.bam", "gzip.bam", "plain.bam"}) {
    const Output o = run_gcstat({"-r", name}, dir.path());
    EXPECT_EQ(o.out, rows_of(name)) << name;
    EXPECT_EQ(o.err, "") << name;
    EXPECT_EQ(o.status, 0) << name;
  }
  std::string corrupt = text + bam_record({"b", 0, "ACGT", 1, ""});
  corrupt.replace(text.size() + 4 + 16, 4, le(40, 4));
  dir.write("corrupt.bam", testing_support::bgzf(corrupt));
  dir.write("cut.bam", testing_support::bgzf(text.substr(0, text.size() - 3)));
  const std::string bgzf = testing_support::bgzf(text, 100);
  dir.write("cut_bgzf.bam", bgzf.substr(0, bgzf.size() / 2));
  const Output o = run_gcstat({"corrupt.bam", "cut.bam", "cut_bgzf.bam", "plain.bam"}, dir.path());
  int64_t bases = 0, gc = 0, at = 0;
  for (const WalkedRead& r : kept_reads(kBamReads)) bases += r.length, gc += r.gc, at += r.at;
  std::string row = "plain.bam\tBAM\t" + std::to_string(kept_reads(kBamReads).size()) + "\t" +
                    std::to_string(bases) + "\t" + std::to_string(gc) + "\t" + std::to_string(at) +
                    "\t";
  gcstat::append_percent(row, gc, at);
  EXPECT_EQ(o.out, std::string(gcstat::kFilesHeader) + row + "\n");
  EXPECT_EQ(o.err,
            "vandu_gcstat: corrupt.bam: corrupt BAM data\n"
            "vandu_gcstat: cut.bam: truncated BAM data\n"
            "vandu_gcstat: cut_bgzf.bam: truncated gzip data\n");
  EXPECT_EQ(o.status, 1);
}

}  // namespace
