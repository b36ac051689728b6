// The built vandu_gcstat against vandu_gccount: the same counts for every
// fixture and for random texts, FASTQ records as a reference reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fastq_reference.h"
#include "gcstat/writers/format.h"
#include "gcstat_support.h"
#include "support.h"

using testing_support::data_path;
using testing_support::no_records;
using testing_support::numbered;
using testing_support::Output;
using testing_support::percent_text;
using testing_support::run_gcstat;
using testing_support::run_tool;
using testing_support::slurp;
using testing_support::table;
using testing_support::TempDir;

namespace {

// What vandu_gccount says of a file: its two counts, and whether the reader
// printed anything besides the report.
struct Report {
  int64_t gc = -1, acgt = -1;
  bool messages = false;
};

Report gccount(const std::string& path, const std::string& cwd) {
  const Output o = run_tool({"vandu_gccount", path}, cwd);
  Report r;
  const size_t last = o.out.rfind("GC content: ");
  if (o.status != 0 || last == std::string::npos) return r;
  std::sscanf(o.out.c_str() + last, "GC content: %" SCNd64 " %" SCNd64, &r.gc, &r.acgt);
  r.messages = last != 0 || !o.err.empty();
  return r;
}

// What vandu_gcstat must say of one file's text. FASTA (and an empty text) is
// decoded as vandu_gccount decodes it; other text is read as FASTQ is
// written, which fails a malformed record and refuses text that begins no
// record.
struct Verdict {
  std::optional<fastq_reference::Reading> fastq;  // FASTQ text
  std::string failure;                            // the file's one message when it fails
};

Verdict verdict_of(const std::string& text) {
  Verdict v;
  if (text.empty() || text[0] == '>') return v;
  v.fastq = fastq_reference::read(text);
  if (!v.fastq->fastq)
    v.failure = "not FASTA or FASTQ";
  else
    v.failure = v.fastq->fault;
  return v;
}

// For each file: a file that fails says why in one line, status 1, and its
// record rows before the fault stand; for the others, the file row's gc and
// gc + at are vandu_gccount's two counts where vandu_gccount read the text
// without a message (and FASTA text always), FASTQ records are those of the
// text as written; the record rows add up to the file row; the gc_percent
// columns follow from the counts; a file of no records is warned of.
void expect_agreement(const std::vector<std::string>& all_files, const std::string& cwd) {
  std::vector<std::string> files;
  for (const std::string& f : all_files) {
    const std::string text = slurp(cwd + "/" + f);
    const Verdict v = verdict_of(text);
    if (v.failure.empty()) {
      files.push_back(f);
      continue;
    }
    const Output alone = run_gcstat({f}, cwd);
    EXPECT_EQ(alone.status, 1) << f;
    EXPECT_EQ(alone.err, "vandu_gcstat: " + f + ": " + v.failure + "\n") << f;
    EXPECT_EQ(alone.out, gcstat::kFilesHeader) << f;
    const Output by_record = run_gcstat({"-r", f}, cwd);
    std::string rows(gcstat::kRecordsHeader);
    for (const fastq_reference::Record& r : v.fastq->records)
      rows += f + "\t" + r.name + "\t" + std::to_string(r.length) + "\t" + std::to_string(r.gc) +
              "\t" + std::to_string(r.at) + "\t" + percent_text(r.gc, r.at) + "\n";
    EXPECT_EQ(by_record.out, rows) << f;
  }
  std::vector<std::string> args = files;
  const Output by_file = run_gcstat(args, cwd);
  args.insert(args.begin(), "-r");
  const Output by_record = run_gcstat(args, cwd);
  ASSERT_EQ(by_file.status, 0) << by_file.err;
  ASSERT_EQ(by_record.status, 0) << by_record.err;
  EXPECT_EQ(by_file.err, by_record.err);
  const auto rows = table(by_file.out), records = table(by_record.out);
  ASSERT_EQ(rows.size(), files.size() + 1);
  EXPECT_EQ(by_file.out.substr(0, gcstat::kFilesHeader.size()), gcstat::kFilesHeader);
  EXPECT_EQ(by_record.out.substr(0, gcstat::kRecordsHeader.size()), gcstat::kRecordsHeader);
  std::string expected_err;
  size_t next_record = 1;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& row = rows[i + 1];
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(row[0], files[i]);
    const int64_t n = std::stoll(row[2]), bases = std::stoll(row[3]), gc = std::stoll(row[4]),
                  at = std::stoll(row[5]);
    const std::string text = slurp(cwd + "/" + files[i]);
    const Verdict v = verdict_of(text);
    const Report report = gccount(files[i], cwd);
    if (!v.fastq || !report.messages) {
      EXPECT_EQ(gc, report.gc) << files[i];
      EXPECT_EQ(gc + at, report.acgt) << files[i];
    }
    EXPECT_EQ(row[6], percent_text(gc, at)) << files[i];
    EXPECT_EQ(row[1], text.empty() ? "-" : text[0] == '>' ? "FASTA" : "FASTQ") << files[i];
    if (n == 0) expected_err += no_records(files[i]);
    std::vector<fastq_reference::Record> listed;
    int64_t sum_length = 0, sum_gc = 0, sum_at = 0;
    for (; next_record < records.size() && records[next_record][0] == files[i]; ++next_record) {
      const auto& r = records[next_record];
      ASSERT_EQ(r.size(), 6u);
      listed.push_back({r[1], std::stoll(r[2]), std::stoll(r[3]), std::stoll(r[4])});
      sum_length += std::stoll(r[2]);
      sum_gc += std::stoll(r[3]);
      sum_at += std::stoll(r[4]);
      EXPECT_EQ(r[5], percent_text(std::stoll(r[3]), std::stoll(r[4])));
      EXPECT_LE(std::stoll(r[3]) + std::stoll(r[4]), std::stoll(r[2]));
    }
    EXPECT_EQ(int64_t(listed.size()), n) << files[i];
    if (v.fastq) {
      EXPECT_TRUE(listed == v.fastq->records) << files[i];
      EXPECT_EQ(bases, v.fastq->bases) << files[i];
    }
    // The file's bases are vandu_gccount's: the CRs of CR LF line ends among
    // the bases count there, not in the record lengths.
    size_t crlf = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 1))
      ++crlf;
    EXPECT_LE(sum_length, bases) << files[i];
    EXPECT_LE(bases - sum_length, int64_t(crlf)) << files[i];
    if (crlf == 0) {
      EXPECT_EQ(sum_length, bases) << files[i];
    }
    EXPECT_EQ(sum_gc, gc) << files[i];
    EXPECT_EQ(sum_at, at) << files[i];
  }
  EXPECT_EQ(next_record, records.size());
  EXPECT_EQ(by_file.err, expected_err);
}

TEST(GcstatAgainstGccount, EveryFixture) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(data_path(""))) {
    if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 10u);
  expect_agreement(files, data_path(""));
}

// Texts made of the pieces that decide the reader's choices: both markers,
// headers with comments, base lines in both cases with N, IUPAC letters and
// carriage returns, '+' lines, quality lines of every length, empty lines,
// and texts that end in any of them.
std::string random_text(std::mt19937& rng) {
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  auto bases = [&](int length) {
    std::string s;
    for (int i = 0; i < length; ++i) s += "ACGTacgtNnRYWSKM"[pick(i % 5 ? 8 : 16)];
    return s;
  };
  const bool fastq = pick(2) == 0;
  std::string text;
  const int records = pick(12);
  for (int r = 0; r < records; ++r) {
    const int length = pick(6) == 0 ? pick(400) : pick(40);
    const std::string seq = bases(length);
    if (fastq && pick(8) != 0) {
      const int quals = pick(6) == 0 ? length + pick(3) - 1 : length;
      text += "@r" + std::to_string(r) + (pick(3) ? "" : " c=1") + "\n" + seq + "\n+\n" +
              std::string(size_t(std::max(0, quals)), "I#5+@"[pick(5)]) + "\n";
    } else {
      text += std::string(1, pick(10) == 0 ? '@' : '>') + "s" + std::to_string(r) + "\n";
      for (size_t at = 0; at < seq.size(); at += 60)
        text += seq.substr(at, 60) + (pick(10) == 0 ? "\r\n" : "\n");
      if (pick(12) == 0) text += "\n";
    }
  }
  if (pick(6) == 0 && !text.empty()) text.resize(size_t(pick(int(text.size()))));
  if (pick(15) == 0) text = bases(20) + "\n" + text;  // no marker first
  return text;
}

TEST(GcstatAgainstGccount, RandomTexts) {
  TempDir dir;
  std::mt19937 rng(2024);
  std::vector<std::string> files;
  std::map<std::string, std::string> texts;
  for (int i = 0; i < 80; ++i) {
    const std::string text = random_text(rng);
    std::string name = numbered("t", i, !text.empty() && text[0] == '@' ? ".fq" : ".fa");
    if (i % 8 == 7) {
      name += ".gz";
      dir.write(name, testing_support::gzip(text));
      texts[name] = text;
    } else {
      dir.write(name, text);
    }
    files.push_back(name);
  }
  // The format check reads the plain text; compressed files are checked on
  // their counts alone.
  std::vector<std::string> plain, compressed;
  for (const std::string& f : files) (f.ends_with(".gz") ? compressed : plain).push_back(f);
  expect_agreement(plain, dir.path());
  for (const std::string& f : compressed) {
    const Output o = run_gcstat({f}, dir.path());
    const std::string text = texts[f];
    const Verdict v = verdict_of(text);
    if (!v.failure.empty()) {
      EXPECT_EQ(o.status, 1) << f;
      EXPECT_EQ(o.err, "vandu_gcstat: " + f + ": " + v.failure + "\n") << f;
      continue;
    }
    const auto rows = table(o.out);
    ASSERT_EQ(rows.size(), 2u) << f;
    const Report report = gccount(f, dir.path());
    if (!v.fastq || !report.messages) {
      EXPECT_EQ(std::stoll(rows[1][4]), report.gc) << f;
      EXPECT_EQ(std::stoll(rows[1][4]) + std::stoll(rows[1][5]), report.acgt) << f;
    }
    EXPECT_EQ(rows[1][2], v.fastq ? std::to_string(v.fastq->records.size()) : rows[1][2]) << f;
    EXPECT_EQ(o.err, rows[1][2] == "0" ? no_records(f) : "") << f;
  }
}

}  // namespace
