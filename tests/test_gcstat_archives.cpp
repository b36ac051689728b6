// Tar and zip archives given to vandu_gcstat: each member's rows as its own
// file gives them, on any number of threads, and damaged archives or members.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "archive/members.h"
#include "gcstat/writers/multiqc.h"
#include "gcstat_support.h"
#include "support.h"

using testing_support::Genomes;
using testing_support::Output;
using testing_support::run_gcstat;
using testing_support::slurp;
using testing_support::table;
using testing_support::TempDir;

namespace {

// ------------------------------------------------------------ archives

// What a run over an archive must print: the run over its member files, each
// named ARCHIVE:MEMBER (tables with a header name files in their first
// column; bedGraph rows name records only), and one warning naming the
// members left out.
Output as_members(const Output& direct, const std::string& archive, const Genomes& g, bool header) {
  Output want = direct;
  want.out.clear();
  std::istringstream rows(direct.out);
  bool first = true;
  for (std::string line; std::getline(rows, line); first = false)
    want.out += (header && !first ? archive + ":" : "") + line + "\n";
  for (const std::string& m : g.sequences) {
    const std::string from = "vandu_gcstat: " + m + ":";
    for (size_t at = 0; (at = want.err.find(from, at)) != std::string::npos; at += from.size())
      want.err.replace(at, from.size(), "vandu_gcstat: " + archive + ":" + m + ":");
  }
  want.err +=
      "vandu_gcstat: " + archive + ": warning: members without FASTA or FASTQ text left out: ";
  for (size_t i = 0; i < g.others.size(); ++i) want.err += (i ? ", " : "") + g.others[i];
  want.err += "\n";
  return want;
}

// Tar archives (GNU and pax forms, plain and compressed with each format) and
// zip archives give, member by member, the rows their files give, in every
// mode and with any number of threads.
TEST(GcstatArchives, MembersGiveTheirFilesRows) {
  Genomes g(240);
  g.make("tar --format=gnu -cf gnu.tar -T list && tar --format=pax -cf pax.tar -T list");
  g.make(
      "gzip -c gnu.tar > gnu.tar.gz && zstd -q -c pax.tar > pax.tar.zst && "
      "xz -c gnu.tar > gnu.tar.xz && bzip2 -c pax.tar > pax.tar.bz2");
  g.make("zip -q all.zip -@ < list && gzip -c all.zip > all.zip.gz");
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"-r"}, {"-H"}, {"-w", "50", "-s", "20"}}) {
    const bool header = !(mode.size() > 0 && mode[0] == "-w");
    std::vector<std::string> args = mode;
    args.insert(args.end(), g.sequences.begin(), g.sequences.end());
    const Output direct = run_gcstat(args, g.dir.path());
    ASSERT_EQ(direct.status, 0) << direct.err;
    const std::string at = mode.empty() ? "files" : mode[0];
    // Every form in the files mode; the other modes on two of them.
    std::vector<const char*> archives = {"gnu.tar.xz", "all.zip"};
    if (mode.empty())
      archives = {"gnu.tar",    "pax.tar",     "gnu.tar.gz", "pax.tar.zst",
                  "gnu.tar.xz", "pax.tar.bz2", "all.zip",    "all.zip.gz"};
    for (const char* archive : archives) {
      args = mode;
      args.push_back(archive);
      const Output want = as_members(direct, archive, g, header);
      const Output got = run_gcstat(args, g.dir.path());
      EXPECT_EQ(got.out, want.out) << archive << " " << at;
      EXPECT_EQ(got.err, want.err) << archive << " " << at;
      EXPECT_EQ(got.status, 0) << archive << " " << at;
    }
    // Archives read at the same time keep their order.
    args = mode;
    for (const char* archive : {"-j", "3", "gnu.tar.xz", "all.zip", "pax.tar.zst"})
      args.push_back(archive);
    const Output got = run_gcstat(args, g.dir.path());
    std::string want_out, want_err;
    for (const char* archive : {"gnu.tar.xz", "all.zip", "pax.tar.zst"}) {
      const Output one = as_members(direct, archive, g, header);
      want_out += header && !want_out.empty() ? one.out.substr(one.out.find('\n') + 1) : one.out;
      want_err += one.err;
    }
    EXPECT_EQ(got.out, want_out) << at;
    EXPECT_EQ(got.err, want_err) << at;
  }
}

// The members of one archive read on several threads (short ones held in
// memory, long ones through a pipe as they are split) give, byte for byte,
// what one thread gives, in every mode and in the picture.
TEST(GcstatArchives, MembersOnThreadsAsOnOne) {
  TempDir dir;
  std::string list;
  size_t longest = 0;
  for (int i = 0; i < 40; ++i) {
    std::string name = "m";
    name += std::to_string(i);
    name += i % 3 ? ".fq" : ".fq.gz";
    // Every tenth member is longer than a member held in memory.
    const std::string text =
        testing_support::random_reads(i % 10 == 4 ? 30000 : 20 + i, unsigned(i), false);
    dir.write(name, i % 3 ? text : testing_support::gzip(text));
    if (i % 3) longest = std::max(longest, text.size());
    list += name + "\n";
  }
  ASSERT_GT(longest, archives::MemberOptions{}.member_room);
  dir.write("notes.txt", "no sequence\n");
  dir.write("list", list + "notes.txt\n");
  ASSERT_EQ(
      std::system(("cd '" + dir.path() + "' && tar -cf a.tar -T list && gzip -k a.tar").c_str()),
      0);
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"-r"}, {"-H"}, {"-w", "30", "--window-table"}}) {
    for (const char* archive : {"a.tar", "a.tar.gz"}) {
      std::vector<std::string> args = mode;
      for (const std::string a : {"--plot", "p.svg", archive}) args.push_back(a);
      args.insert(args.begin(), {"-j", "1"});
      const Output one = run_gcstat(args, dir.path());
      const std::string picture = testing_support::slurp(dir.path() + "/p.svg");
      ASSERT_EQ(one.status, 0) << one.err;
      if (mode.empty()) {  // every member once, in archive order
        std::string names;
        std::istringstream rows(one.out);
        std::string line;
        for (std::getline(rows, line); std::getline(rows, line);)
          names += line.substr(0, line.find('\t')) + "\n";
        std::string want;
        for (int i = 0; i < 40; ++i)
          want +=
              std::string(archive) + ":m" + std::to_string(i) + (i % 3 ? ".fq" : ".fq.gz") + "\n";
        EXPECT_EQ(names, want);
      }
      args[1] = "4";
      const Output four = run_gcstat(args, dir.path());
      EXPECT_EQ(four.out, one.out) << archive;
      EXPECT_EQ(four.err, one.err) << archive;
      EXPECT_EQ(four.status, 0) << archive;
      EXPECT_EQ(testing_support::slurp(dir.path() + "/p.svg"), picture) << archive;
    }
  }
}

// MultiQC names an archive's members by the archive and the member, as QC
// reports shorten file names.
TEST(GcstatArchives, MultiqcSamplesNameArchiveAndMember) {
  Genomes g(3);
  g.make("tar -cJf batch.tar.xz -T list");
  const Output o = run_gcstat({"--multiqc", "mq", "batch.tar.xz"}, g.dir.path());
  EXPECT_EQ(o.status, 0);
  const std::string stats = slurp(g.dir.path() + "/mq/" + gcstat::kMultiqcStats);
  for (const char* sample : {"\"batch.tar:m1000\"", "\"batch.tar:m1001\"", "\"batch.tar:m1002\""})
    EXPECT_NE(stats.find(sample), std::string::npos) << sample << "\n" << stats;
}

struct ArchiveErrorCase {
  const char* name;
  const char* make;  // a shell command in the folder of Genomes(6)
  std::vector<std::string> args;
  std::string out_rows;  // rows after the header, ARCHIVE: names as given
  std::string err;
  // A damaged compressed container gives garbled text up to where its damage
  // shows, and how far that is depends on how far ahead it was read: then
  // only the reason in the last message (`err`) and the status are held.
  bool garbled = false;
};

// A damaged container or archive fails the archive, after the members read
// before the damage; a damaged member fails alone and the others go on.
const ArchiveErrorCase kArchiveErrors[] = {
    // a member cut by the container's end fails with the container's reason
    {"truncated_xz_container",
     "tar -cJf a.tar.xz -T list && head -c 300 a.tar.xz > cut.tar.xz",
     {"cut.tar.xz"},
     "cut.tar.xz:g/m1000.fq\tFASTQ",
     "vandu_gcstat: cut.tar.xz:g/m1001.fa.gz: truncated xz data\n"},
    {"truncated_before_a_member",
     "tar -cf a.tar g/m1000.fq && xz -c a.tar | head -c 60 > cut.tar.xz",
     {"cut.tar.xz"},
     "",
     "vandu_gcstat: cut.tar.xz: truncated xz data\n"},
    {"corrupt_gzip_container",
     "tar -czf a.tgz -T list && printf 'XXXXXXXX' | dd of=a.tgz bs=1 seek=200 conv=notrunc "
     "2>/dev/null",
     {"a.tgz"},
     "",
     ": corrupt gzip data\n",
     true},
    {"tar_cut_inside_a_member",
     "tar -cf a.tar g/m1000.fq g/m1002.fq && head -c 612 a.tar > cut.tar",
     {"cut.tar"},
     "",
     "vandu_gcstat: cut.tar:g/m1000.fq: corrupt tar archive\n"},
    {"damaged_second_header",
     "tar -cf a.tar g/m1000.fq g/m1002.fq && printf 'XXXX' | dd of=a.tar bs=1 seek=$((512 + "
     "$(stat -c %s g/m1000.fq | awk '{print int(($1 + 511) / 512) * 512}') + 10)) conv=notrunc "
     "2>/dev/null",
     {"a.tar"},
     "a.tar:g/m1000.fq\tFASTQ",
     "vandu_gcstat: a.tar: corrupt tar archive\n"},
    {"corrupt_gzip_member_alone",
     "printf 'not gzip at all' | gzip -c | head -c 20 > g/bad.fa.gz && tar -cf a.tar g/m1000.fq "
     "g/bad.fa.gz g/m1002.fq",
     {"a.tar"},
     "a.tar:g/m1000.fq\tFASTQ\na.tar:g/m1002.fq\tFASTQ",
     "vandu_gcstat: a.tar:g/bad.fa.gz: truncated gzip data\n"},
    {"zip_cut_short",
     "zip -q a.zip -@ < list && head -c 400 a.zip > cut.zip",
     {"cut.zip"},
     "",
     "vandu_gcstat: cut.zip: corrupt zip archive\n"},
    {"archive_and_file_go_on",
     "tar -cJf a.tar.xz -T list && head -c 300 a.tar.xz > cut.tar.xz",
     {"cut.tar.xz", "g/m1000.fq"},
     "cut.tar.xz:g/m1000.fq\tFASTQ\ng/m1000.fq\tFASTQ",
     "vandu_gcstat: cut.tar.xz:g/m1001.fa.gz: truncated xz data\n"},
};

class GcstatArchiveErrors : public ::testing::TestWithParam<ArchiveErrorCase> {};

TEST_P(GcstatArchiveErrors, FailOneLineStatusOne) {
  const ArchiveErrorCase& c = GetParam();
  Genomes g(6);
  g.make(c.make);
  const Output o = run_gcstat(c.args, g.dir.path());
  // Only the rows' names and formats are compared: their counts are those of
  // the member files, checked above.
  std::string rows;
  for (const auto& row : table(o.out))
    if (row[0] != "file") rows += (rows.empty() ? "" : "\n") + row[0] + "\t" + row[1];
  EXPECT_EQ(o.status, 1);
  if (c.garbled) {
    const size_t last = o.err.rfind('\n', o.err.size() - 2) + 1;  // npos + 1: the first line
    const std::string subject = "vandu_gcstat: " + c.args[0];  // the archive, or one of its members
    EXPECT_EQ(o.err.compare(last, subject.size(), subject), 0) << o.err;
    EXPECT_TRUE(o.err.size() >= c.err.size() &&
                o.err.compare(o.err.size() - c.err.size(), c.err.size(), c.err) == 0)
        << o.err;
    return;
  }
  EXPECT_EQ(rows, c.out_rows);
  EXPECT_EQ(o.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, GcstatArchiveErrors, ::testing::ValuesIn(kArchiveErrors),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
