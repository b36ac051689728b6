// Arbitrary bytes as FASTA/FASTQ text through vandu_gcstat runs that write
// every output at once, held against runs that write each alone: every
// table, track, picture and MultiQC file, byte for byte, and the messages
// about the files (all but the bigWig's own), and the status.
//
// The first byte sets the window (1 + its low 4 bits) and step (1 + the next
// 3 bits), and whether -w is given at all (top bit); the second byte the
// windows' output (bedGraph, table or bigWig), -j 1 or 2, and whether
// standard output takes the windows table. The rest is cut at each
// "\xfe\xfe\0" into up to three input files. Outputs go to a folder on tmpfs.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "capture.h"
#include "gcstat/run/run.h"
#include "gcstat/writers/multiqc.h"

namespace {

// The folder the outputs are written in, on tmpfs when there is one; it and
// the inputs' folder beside it are removed at the end of the process (the
// name is never freed, so that it outlives every static).
const std::string& scratch() {
  static const std::string* const dir = [] {
    auto* name =
        new std::string(std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                        "/fuzz_outputs.XXXXXX");
    if (!::mkdtemp(name->data())) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*dir, ignored);
      std::filesystem::remove_all(*dir + ".in", ignored);
    });
    return name;
  }();
  return *dir;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a run wrote: every output file that exists, by name, and the lines of
// standard error that are not about `skip` (the bigWig, which only its own
// runs write).
struct Written {
  std::map<std::string, std::string> files;
  std::string out, err;
  int status = 0;
};

Written run(std::vector<std::string> args, const std::vector<std::string>& inputs,
            const std::vector<std::string>& names, const std::string& skip) {
  std::filesystem::remove_all(scratch());
  std::filesystem::create_directory(scratch());
  args.insert(args.begin(), "vandu_gcstat");
  args.insert(args.end(), inputs.begin(), inputs.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const fuzz_support::Captured c =
      fuzz_support::capture([&] { return gcstat::gcstat_main(int(args.size()), argv.data()); });
  Written w;
  w.out = c.out;
  w.status = c.status;
  for (size_t at = 0; at < c.err.size();) {
    size_t end = c.err.find('\n', at);
    end = end == std::string::npos ? c.err.size() : end + 1;
    const std::string line = c.err.substr(at, end - at);
    if (skip.empty() || !line.starts_with("vandu_gcstat: " + skip + ":")) w.err += line;
    at = end;
  }
  for (const std::string& name : names) {
    const std::string path = scratch() + "/" + name;
    if (std::filesystem::exists(path)) w.files[name] = slurp(path);
  }
  return w;
}

struct Output {
  std::vector<std::string> args;  // the option and its file, in the scratch folder
  std::vector<std::string> names;
};

}  // namespace

// libBigWig's bwWriteHdr leaves one byte per file it writes that bwClose
// does not free (two runs, two bytes); it is none of this program's.
extern "C" const char* __lsan_default_suppressions() { return "leak:bwWriteHdr\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  const unsigned window = 1 + (data[0] & 15), step = 1 + ((data[0] >> 4) & 7);
  const bool windows = data[0] & 0x80;
  const unsigned windows_kind = (data[1] & 3) % 3;  // bedGraph, window table, bigWig
  const char* threads = data[1] & 4 ? "2" : "1";
  const bool windows_to_stdout = data[1] & 8;  // the windows table on standard output

  static constexpr char kCut[] = "\xfe\xfe";  // and its NUL
  std::vector<std::string> texts(1);
  for (size_t i = 2; i < size; ++i) {
    if (i + 3 <= size && std::memcmp(data + i, kCut, 3) == 0 && texts.size() < 3) {
      texts.emplace_back();
      i += 2;
    } else {
      texts.back() += char(data[i]);
    }
  }
  // The inputs live outside the folder the outputs are written in.
  static const std::string inputs_dir = [] {
    std::string name = scratch() + ".in";
    std::filesystem::create_directory(name);
    return name;
  }();
  std::vector<std::string> inputs;
  for (size_t i = 0; i < texts.size(); ++i) {
    inputs.push_back(inputs_dir + "/in" + std::to_string(i) + (i == 1 ? ".fq" : ".fa"));
    std::ofstream(inputs.back(), std::ios::binary) << texts[i];
  }

  const std::string d = scratch() + "/";
  std::vector<Output> outputs = {
      {{"--files-out", d + "f.tsv"}, {"f.tsv"}},
      {{"--records-out", d + "r.tsv"}, {"r.tsv"}},
      {{"--hist-out", d + "h.tsv.gz"}, {"h.tsv.gz"}},
      {{"--plot", d + "p.svg"}, {"p.svg"}},
      {{"--multiqc", d + "mq"},
       {std::string("mq/") + gcstat::kMultiqcDistribution,
        std::string("mq/") + gcstat::kMultiqcStats}},
  };
  std::string bigwig;
  std::vector<std::string> settings = {"-j", threads};
  if (windows) {
    settings.insert(settings.end(), {"-w", std::to_string(window), "-s", std::to_string(step)});
    if (windows_kind == 1) settings.push_back("--window-table");
    if (windows_kind == 2) {
      bigwig = d + "t.bw";
      outputs.push_back({{"-o", bigwig}, {"t.bw"}});
    } else if (!windows_to_stdout) {
      outputs.push_back({{"--windows-out", d + "w.tsv"}, {"w.tsv"}});
    }
  }

  std::vector<std::string> all_args = settings, all_names;
  for (const Output& o : outputs) {
    all_args.insert(all_args.end(), o.args.begin(), o.args.end());
    all_names.insert(all_names.end(), o.names.begin(), o.names.end());
  }
  const Written all = run(all_args, inputs, all_names, bigwig);
  for (const Output& o : outputs) {
    std::vector<std::string> args = settings;
    args.insert(args.end(), o.args.begin(), o.args.end());
    const Written alone = run(args, inputs, o.names, bigwig);
    for (const std::string& name : o.names) {
      const auto a = all.files.find(name), b = alone.files.find(name);
      if ((a == all.files.end()) != (b == alone.files.end())) std::abort();
      if (a != all.files.end() && a->second != b->second) std::abort();
    }
    if (alone.err != all.err) std::abort();
    // A bigWig that cannot be written fails its runs alone.
    if (bigwig.empty() || o.args[1] == bigwig) {
      if (alone.status != all.status) std::abort();
    }
    // Standard output takes the windows table when no option does.
    if (windows && windows_to_stdout && windows_kind != 2 && alone.out != all.out) std::abort();
  }
  return 0;
}
