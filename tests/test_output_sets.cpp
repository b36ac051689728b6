// The set of outputs a vandu_gcstat run writes: none of them may be one of
// its inputs, each is what a run writing it alone gives, and -j past the
// processors changes no row.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "gcstat/writers/multiqc.h"
#include "support.h"

namespace {

using testing_support::slurp;
using testing_support::TempDir;

using Result = testing_support::Output;

// vandu_gcstat with `args` in `cwd`, standard input from `input`.
Result gcstat(const std::vector<std::string>& args, const std::string& cwd,
              const std::string& input = "/dev/null") {
  std::vector<std::string> argv = {"vandu_gcstat"};
  argv.insert(argv.end(), args.begin(), args.end());
  testing_support::RunOptions options;
  options.cwd = cwd;
  options.input_path = input;
  return testing_support::run_program(VANDU_GCSTAT_BIN, argv, options);
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

void shell(const std::string& dir, const std::string& command) {
  ASSERT_EQ(std::system(("cd '" + dir + "' && " + command).c_str()), 0) << command;
}

// FASTA records named `prefix`0, `prefix`1, ... (names unique across files,
// as a bigWig needs), of 0 to 170 bases of a seeded mix with N.
std::string fasta(const std::string& prefix, unsigned seed, int records) {
  std::string text;
  unsigned x = seed * 2654435761u + 1;
  for (int r = 0; r < records; ++r) {
    text += ">" + prefix + std::to_string(r) + " a description\n";
    x = x * 1103515245u + 12345u;
    const int length = int((x >> 8) % 171);
    for (int i = 0; i < length; ++i) {
      x = x * 1103515245u + 12345u;
      text += "ACGTACGGCCNa"[(x >> 16) % 12];
      if (i % 50 == 49 || i == length - 1) text += '\n';
    }
  }
  return text;
}

std::string fastq(const std::string& prefix, unsigned seed, int records) {
  std::string text;
  unsigned x = seed * 2246822519u + 7;
  for (int r = 0; r < records; ++r) {
    x = x * 1103515245u + 12345u;
    const int length = 20 + int((x >> 8) % 150);
    std::string bases;
    for (int i = 0; i < length; ++i) {
      x = x * 1103515245u + 12345u;
      bases += "ACGTGC"[(x >> 16) % 6];
    }
    text += "@" + prefix + std::to_string(r) + "\n" + bases + "\n+\n" +
            std::string(size_t(length), 'I') + "\n";
  }
  return text;
}

// ---------------------------------------------------------------------------
// An output that is an input.

// What writes a file, in which command, and what the command reads.
struct Writer {
  std::string command;            // "", "merge" or "plot"
  std::vector<std::string> with;  // settings the option needs
  std::string option;
};

// The input each command reads, made in `dir` as `name`.
void make_input(const TempDir& dir, const std::string& command, const std::string& name) {
  dir.write("seq.fa", fasta("s", 1, 6));
  if (command.empty()) {
    dir.write(name, slurp(dir.path() + "/seq.fa"));
    return;
  }
  // merge reads a per-file table, plot a histogram table, both of a run.
  const Result table = gcstat(command == "plot" ? std::vector<std::string>{"-H", "seq.fa"}
                                                : std::vector<std::string>{"seq.fa"},
                              dir.path());
  ASSERT_EQ(table.status, 0) << table.err;
  dir.write(name, table.out);
}

// An output the refused run must not make: one of another option.
std::vector<std::string> fresh_output(const Writer& w) {
  if (w.command == "merge") return {};
  if (w.command == "plot")
    return w.option == "-o" ? std::vector<std::string>{"--multiqc", "fresh"}
                            : std::vector<std::string>{"-o", "fresh.svg"};
  return w.option == "--plot" ? std::vector<std::string>{"--files-out", "fresh.tsv"}
                              : std::vector<std::string>{"--plot", "fresh.svg"};
}

void expect_nothing_fresh(const TempDir& dir, const std::string& what) {
  for (const char* name : {"fresh", "fresh.svg", "fresh.tsv"})
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + name)) << what << ": " << name;
}

std::string refusal(const std::string& out, const std::string& in) {
  return "vandu_gcstat: " + out + ": is also an input (" + in + "); give the output another name\n";
}

// Every option that writes a file, named by the path of an input, by another
// spelling of it, by a symbolic link and by a hard link to it: refused before
// anything is opened for writing, the input as it was.
TEST(OutputSets, AnOutputThatIsAnInputIsRefused) {
  const std::vector<Writer> writers = {
      {"", {}, "-o"},
      {"", {}, "--files-out"},
      {"", {}, "--records-out"},
      {"", {}, "--hist-out"},
      {"", {"-w", "3"}, "--windows-out"},
      {"", {}, "--plot"},
      {"merge", {}, "-o"},
      {"plot", {}, "-o"},
      {"", {"-r"}, "-o"},  // the per-record table as the mode's
  };
  // How the output names the input "in.x": the input's own path, another
  // spelling, a symbolic link, a hard link.
  const std::vector<std::string> spellings = {"in.x", "./in.x", "sym.x", "hard.x"};
  for (const Writer& w : writers) {
    for (const std::string& out : spellings) {
      TempDir dir;
      make_input(dir, w.command, "in.x");
      std::filesystem::create_symlink("in.x", dir.path() + "/sym.x");
      std::filesystem::create_hard_link(dir.path() + "/in.x", dir.path() + "/hard.x");
      const std::string before = slurp(dir.path() + "/in.x");
      std::vector<std::string> args;
      if (!w.command.empty()) args.push_back(w.command);
      args.insert(args.end(), w.with.begin(), w.with.end());
      const std::vector<std::string> fresh = fresh_output(w);
      args.insert(args.end(), fresh.begin(), fresh.end());
      args.insert(args.end(), {w.option, out, "in.x"});
      const std::string what = joined(args);
      const Result r = gcstat(args, dir.path());
      EXPECT_EQ(r.status, 2) << what;
      EXPECT_EQ(r.err, refusal(out, "in.x")) << what;
      EXPECT_EQ(r.out, "") << what;
      EXPECT_EQ(slurp(dir.path() + "/in.x"), before) << what;
      expect_nothing_fresh(dir, what);
    }
  }
}

// The MultiQC files: each file DIR would hold, for DIR spelled as given, as
// ./DIR and through a symbolic link; and a hard link to an input in DIR.
TEST(OutputSets, AMultiqcFileThatIsAnInputIsRefused) {
  for (const std::string command : {"", "plot"}) {
    for (const char* name : {gcstat::kMultiqcDistribution, gcstat::kMultiqcStats}) {
      for (const std::string dir_name : {"m", "./m", "msym", "hard"}) {
        TempDir dir;
        std::filesystem::create_directory(dir.path() + "/m");
        const std::string input = std::string("m/") + name;
        make_input(dir, command, input);
        std::filesystem::create_directory_symlink("m", dir.path() + "/msym");
        std::string given = input;  // the input as the command line names it
        std::string folder = dir_name;
        if (dir_name == "hard") {
          // The input under a name of its own, the MultiQC file a link to it.
          given = "in.x";
          std::filesystem::rename(dir.path() + "/" + input, dir.path() + "/in.x");
          std::filesystem::create_hard_link(dir.path() + "/in.x", dir.path() + "/" + input);
          folder = "m";
        }
        const std::string before = slurp(dir.path() + "/" + given);
        std::vector<std::string> args;
        if (!command.empty()) args = {"plot", "-o", "fresh.svg"};
        if (command.empty()) args = {"--hist-out", "fresh.tsv"};
        args.insert(args.end(), {"--multiqc", folder, given});
        const std::string what = joined(args);
        const Result r = gcstat(args, dir.path());
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_EQ(r.err, refusal(folder + "/" + name, given)) << what;
        EXPECT_EQ(slurp(dir.path() + "/" + given), before) << what;
        expect_nothing_fresh(dir, what);
      }
    }
  }
}

// Inputs of other kinds and places: an archive, a compressed file, the input
// that is not the first, the reference, the file on standard input, a bigWig and a BGZF
// output; and outputs that are no input (another file of the same name, a
// file that does not exist yet) are written.
TEST(OutputSets, OutputsAgainstEveryKindOfInput) {
  struct Case {
    std::vector<std::string> args;
    std::string input;                // the file that must keep its bytes
    std::string err;                  // empty: the run is not refused
    std::string standard_input = "";  // a file in the folder; none: /dev/null
  };
  const std::vector<Case> cases = {
      {{"--files-out", "a.tar", "a.tar"}, "a.tar", refusal("a.tar", "a.tar")},
      {{"-o", "hard.tar", "seq.fa", "a.tar"}, "a.tar", refusal("hard.tar", "a.tar")},
      {{"-r", "-o", "seq.fa.gz", "seq.fa.gz"}, "seq.fa.gz", refusal("seq.fa.gz", "seq.fa.gz")},
      {{"--plot", "other.fa", "seq.fa", "other.fa"}, "other.fa", refusal("other.fa", "other.fa")},
      {{"--hist-out", "other.fa", "-R", "other.fa", "seq.fa"},  // the reference of CRAM input
       "other.fa",
       refusal("other.fa", "other.fa")},
      {{"-w", "3", "-o", "seq.bw", "seq.fa"}, "seq.fa", refusal("seq.bw", "seq.fa")},
      {{"-o", "seq.fa"}, "seq.fa", refusal("seq.fa", "-"), "seq.fa"},
      {{"-H", "-o", "seq.fa", "-"}, "seq.fa", refusal("seq.fa", "-"), "seq.fa"},
      {{"-o", "sub/seq.fa", "seq.fa"}, "seq.fa", ""},
      {{"--plot", "new.svg", "-o", "new.tsv", "seq.fa"}, "seq.fa", ""},
      {{"merge", "-o", "new.tsv", "table.tsv"}, "table.tsv", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("seq.fa", fasta("s", 2, 5));
    dir.write("other.fa", fasta("o", 3, 4));
    std::filesystem::create_directory(dir.path() + "/sub");
    dir.write("sub/seq.fa", "old\n");
    shell(
        dir.path(),
        "gzip -k seq.fa && tar -cf a.tar seq.fa other.fa && ln a.tar hard.tar && ln seq.fa seq.bw");
    const Result table = gcstat({"seq.fa"}, dir.path());
    dir.write("table.tsv", table.out);
    const std::string before = slurp(dir.path() + "/" + c.input);
    const std::string what = joined(c.args);
    const Result r =
        gcstat(c.args, dir.path(),
               c.standard_input.empty() ? "/dev/null" : dir.path() + "/" + c.standard_input);
    EXPECT_EQ(slurp(dir.path() + "/" + c.input), before) << what;
    if (!c.err.empty()) {
      EXPECT_EQ(r.status, 2) << what;
      EXPECT_EQ(r.err, c.err) << what;
      EXPECT_EQ(r.out, "") << what;
    } else {
      EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
      EXPECT_EQ(r.err, "") << what;
      const std::string written = c.args[c.args.size() - 2];
      EXPECT_NE(slurp(dir.path() + "/" + written), "old\n") << what;
      EXPECT_GT(slurp(dir.path() + "/" + written).size(), 20u) << what;
    }
  }
}

// ---------------------------------------------------------------------------
// Outputs that do not depend on each other.

struct Out {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> files;  // what it writes, in the run's folder
  const char* table;               // a run writes each table once
  bool windows = false;            // needs -w
};

const std::vector<Out>& outputs() {
  static const std::vector<Out> all = {
      {"files", {"--files-out", "f.tsv"}, {"f.tsv"}, "files"},
      {"records", {"--records-out", "r.tsv"}, {"r.tsv"}, "records"},
      {"records_bgzf", {"--records-out", "r.tsv.gz"}, {"r.tsv.gz"}, "records"},
      {"histogram", {"--hist-out", "h.tsv"}, {"h.tsv"}, "histogram"},
      {"bedgraph", {"--windows-out", "w.bedGraph"}, {"w.bedGraph"}, "windows", true},
      {"window_table", {"--window-table", "--windows-out", "wt.tsv"}, {"wt.tsv"}, "windows", true},
      {"bigwig", {"-o", "t.bw"}, {"t.bw"}, "windows", true},
      {"plot", {"--plot", "p.svg"}, {"p.svg"}, "plot"},
      {"multiqc",
       {"--multiqc", "mq"},
       {std::string("mq/") + gcstat::kMultiqcDistribution,
        std::string("mq/") + gcstat::kMultiqcStats},
       "multiqc"},
  };
  return all;
}

// A run of `args` over the inputs in a fresh folder: the bytes of each file
// it wrote, by name.
std::map<std::string, std::string> written(const TempDir& inputs,
                                           const std::vector<std::string>& args,
                                           const std::vector<std::string>& files,
                                           const std::string& what) {
  TempDir dir;
  std::vector<std::string> all = args;
  for (const char* input : {"a.fa", "b.fq", "c.fa.gz", "d.tar"})
    all.push_back(inputs.path() + "/" + input);
  const Result r = gcstat(all, dir.path());
  EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
  std::map<std::string, std::string> bytes;
  for (const std::string& f : files) {
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/" + f)) << what << ": " << f;
    bytes[f] = slurp(dir.path() + "/" + f);
    EXPECT_FALSE(bytes[f].empty()) << what << ": " << f;
  }
  bytes["stderr"] = r.err;
  return bytes;
}

// Every pair of outputs in one run: each output's bytes are those of the run
// that asks for it alone, and so are the messages. -w is a setting of the
// run (with it the picture and MultiQC files are of the windows, and the
// windows table goes to standard output when no option takes it): each pair
// is run with it, and without it when neither needs it, and so is the run of
// each output alone.
TEST(OutputSets, EveryPairGivesEachOutputAsItsRunAlone) {
  TempDir inputs;
  inputs.write("a.fa", fasta("a", 4, 9) + ">a_empty\n\n>a_n\nNNNN\n");
  inputs.write("b.fq", fastq("b", 5, 30));
  inputs.write("c.fa", fasta("c", 6, 7));
  std::filesystem::create_directory(inputs.path() + "/m");
  inputs.write("m/m1.fa", fasta("m1_", 7, 4));
  inputs.write("m/m2.fq", fastq("m2_", 8, 12));
  inputs.write("m/m3.fa", fasta("m3_", 9, 3));
  shell(inputs.path(), "gzip c.fa && tar -cf d.tar -C m m1.fa m2.fq m3.fa");
  const std::vector<std::string> windows = {"-w", "40", "-s", "15"};
  for (const char* threads : {"1", "3"}) {
    std::map<std::pair<std::string, bool>, std::map<std::string, std::string>> alone;
    const auto alone_run = [&](const Out& o, bool with_windows) {
      auto& bytes = alone[{o.name, with_windows}];
      if (bytes.empty()) {
        std::vector<std::string> args = {"-j", threads};
        if (with_windows) args.insert(args.end(), windows.begin(), windows.end());
        args.insert(args.end(), o.args.begin(), o.args.end());
        bytes = written(inputs, args, o.files, joined(args));
      }
      return bytes;
    };
    const std::vector<Out>& all = outputs();
    for (size_t i = 0; i < all.size(); ++i) {
      for (size_t k = i + 1; k < all.size(); ++k) {
        const Out &a = all[i], &b = all[k];
        if (std::string(a.table) == b.table) continue;
        for (const bool with_windows : {false, true}) {
          if (!with_windows && (a.windows || b.windows)) continue;
          std::vector<std::string> args = {"-j", threads};
          if (with_windows) args.insert(args.end(), windows.begin(), windows.end());
          args.insert(args.end(), a.args.begin(), a.args.end());
          args.insert(args.end(), b.args.begin(), b.args.end());
          const std::string what = joined(args);
          std::vector<std::string> files = a.files;
          files.insert(files.end(), b.files.begin(), b.files.end());
          const std::map<std::string, std::string> both = written(inputs, args, files, what);
          for (const Out* o : {&a, &b}) {
            const std::map<std::string, std::string> want = alone_run(*o, with_windows);
            for (const std::string& f : o->files)
              EXPECT_TRUE(both.at(f) == want.at(f)) << what << ": " << f << " differs";
          }
          EXPECT_EQ(both.at("stderr"), alone_run(a, with_windows).at("stderr")) << what;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Threads asked for past the processors.

// An archive of many members and many files read at -j far past any
// machine's processors give the rows of one thread.
TEST(OutputSets, ThreadsPastTheProcessorsGiveTheRowsOfOne) {
  TempDir dir;
  std::string list;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "g" + std::to_string(i) + (i % 3 ? ".fa" : ".fq");
    dir.write(name, i % 3 ? fasta("g" + std::to_string(i) + "_", unsigned(i), 1 + i % 4)
                          : fastq("g" + std::to_string(i) + "_", unsigned(i), 1 + i % 5));
    list += name + "\n";
  }
  dir.write("list", list);
  shell(dir.path(), "tar -cf many.tar -T list && gzip -k -c many.tar > many.tgz");
  const std::vector<std::vector<std::string>> runs = {
      {"many.tar"},
      {"-r", "many.tar"},
      {"-H", "--plot", "p.svg", "many.tgz"},
      {"-w", "30", "many.tar", "many.tgz"},
  };
  for (const std::vector<std::string>& run : runs) {
    std::vector<std::string> one = {"-j", "1"}, many = {"-j", "100000"};
    one.insert(one.end(), run.begin(), run.end());
    many.insert(many.end(), run.begin(), run.end());
    const Result want = gcstat(one, dir.path());
    ASSERT_EQ(want.status, 0) << want.err;
    ASSERT_GE(std::count(want.out.begin(), want.out.end(), '\n'), 300) << joined(run);
    const std::string svg = run[0] == "-H" ? slurp(dir.path() + "/p.svg") : "";
    const Result got = gcstat(many, dir.path());
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_TRUE(got.out == want.out) << joined(many);
    EXPECT_EQ(got.err, want.err) << joined(many);
    if (!svg.empty()) {
      EXPECT_TRUE(slurp(dir.path() + "/p.svg") == svg) << joined(many);
    }
  }
  // Every file on its own worker, past the processors.
  std::vector<std::string> one = {"-j", "1"}, many = {"-j", "100000"};
  for (int i = 0; i < 300; i += 7) {
    one.push_back("g" + std::to_string(i) + (i % 3 ? ".fa" : ".fq"));
    many.push_back(one.back());
  }
  const Result want = gcstat(one, dir.path());
  ASSERT_EQ(want.status, 0) << want.err;
  const Result got = gcstat(many, dir.path());
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.status, 0) << got.err;
}

}  // namespace
