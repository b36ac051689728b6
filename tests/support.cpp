// The tests' shared helpers: temporary files, captured streams, the built
// programs run as child processes, and compressed inputs made in memory.
#include "support.h"

#include "kernels/kernels.h"
#include "stream/gc_scan.h"
#include "tool/gc_run.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

// Turns a test's text into input bytes, plain or compressed, and returns what the code run on them
// printed as an Output. run_engine() goes through run_tool() to run_program(), which spawns a
// child; stream_bytes() goes through stream_bytes_with() to capture(), which stays in this
// process. Both routes send descriptors 1 and 2 to files in a TempDir and read them back with
// slurp() before the folder is removed. Descriptors, environment variables and the SIGPIPE action
// belong to the whole process, so the helpers that change them must be called from one thread at a
// time.
extern char** environ;

namespace testing_support {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vandu-test-XXXXXX").string();
  // mkdtemp() overwrites the X's in place, so it needs the string's own writable buffer, and tmpl
  // holds the real path only afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor, which would
  // end the process.
  fs::remove_all(path_, ec);
}

// `name` is joined as it stands, so a folder in it must exist already. The stream closes on
// return, so the caller finds the content in the file.
std::string TempDir::write(const std::string& name, const std::string& content) const {
  const std::string p = path_ + "/" + name;
  std::ofstream f(p, std::ios::binary);
  f.write(content.data(), std::streamsize(content.size()));
  return p;
}

// A file that cannot be opened gives an empty string, just as an empty file does; run_program()
// relies on this when the child never started.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Redirects the descriptors, not the stdio streams, so output written straight to descriptor 1 or
// 2 is caught too. The status stays -1 for the caller to fill in, as stream_bytes_with() does.
Output capture(const std::function<void()>& fn) {
  TempDir dir;
  const std::string out_path = dir.path() + "/out", err_path = dir.path() + "/err";
  // Text still buffered from before the call must reach the real output now, or it would end up in
  // the captured files.
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = ::dup(1), saved_err = ::dup(2);
  const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  ::close(out_fd);
  ::close(err_fd);
  fn();
  // What fn left in the stdio buffers has to be flushed while 1 and 2 still lead to the files.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  return Output{slurp(out_path), slurp(err_path), -1};
}

// The child's output goes to files instead of pipes, so it can print any amount while this process
// is still busy writing its input; with pipes on both sides each could wait for the other.
Output run_program(const std::string& program, const std::vector<std::string>& argv,
                   const RunOptions& options) {
  TempDir dir;
  const std::string out_path = dir.path() + "/out", err_path = dir.path() + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // The child performs the actions in the order they were added, so a relative input_path, opened
  // below, is resolved in cwd.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  const std::string* input = options.input;
  int pipe_fds[2] = {-1, -1};
  if (input) {
    std::signal(SIGPIPE, SIG_IGN);  // the child may stop reading early
    // Close-on-exec keeps the child from inheriting the write end, which would stop it from ever
    // seeing the end of its input. The copy made on descriptor 0 does not carry the flag and stays
    // open.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, options.input_path.c_str(), O_RDONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // An ignored signal stays ignored across exec, so the SIG_IGN set above would reach the child
  // unless it is reset here.
  if (options.default_sigpipe) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  std::vector<char*> args;
  // The pointers lead into argv's own strings, which outlive the spawn; the cast is there because
  // the call takes char* although it does not change the text.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int started =
      posix_spawnp(&pid, program.c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // With the read end held only by the child, a write after the child has gone fails at once
  // instead of filling the pipe and blocking.
  if (input) ::close(pipe_fds[0]);
  // posix_spawnp() returns the error number itself, and there is no child to wait for on this
  // path.
  if (started != 0) {
    if (input) ::close(pipe_fds[1]);
    if (options.must_start) throw std::runtime_error("cannot start " + program);
    return Output{slurp(out_path), slurp(err_path), -1};
  }
  if (input) {
    // A write may take only part of the data, so the loop goes on from `done`. A failed write just
    // ends it, since a child may rightly stop reading early; closing the pipe then marks the end
    // of input.
    for (size_t done = 0; done < input->size();) {
      const ssize_t w = ::write(pipe_fds[1], input->data() + done, input->size() - done);
      if (w <= 0) break;
      done += size_t(w);
    }
    ::close(pipe_fds[1]);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // Read only after the wait, when the child has finished writing.
  Output o{slurp(out_path), slurp(err_path), -1};
  // A child that returns 1 gives 1; one ended by SIGPIPE (13) gives 128 + 13 = 141.
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return o;
}

// The program run is tool_path(); argv[0] is only the name the child sees. must_start keeps its
// default, so a tool that cannot start throws.
Output run_tool(const std::vector<std::string>& argv, const std::string& cwd,
                const std::string* input) {
  RunOptions options;
  options.cwd = cwd;
  options.input = input;
  return run_program(tool_path(), argv, options);
}

namespace {

// The suite runs once per kernel set (VANDU_KERNEL); on a processor without
// the set named, the run is skipped whole with status 77, which ctest reports
// as skipped.
class KernelSetPresent : public ::testing::Environment {
 public:
  // An unset variable lets the tests run with no check. A name that matches no set of this
  // machine, a misspelt one included, skips the run.
  void SetUp() override {
    const char* name = std::getenv("VANDU_KERNEL");
    if (!name) return;
    for (const vandu::kernels::Isa isa : vandu::kernels::machine_isas())
      if (std::strcmp(name, vandu::kernels::isa_name(isa)) == 0) return;
    std::printf("skipped: this processor has no %s kernels\n", name);
    // _Exit() does not flush stdio, so the message would be lost without this.
    std::fflush(stdout);
    std::_Exit(77);
  }
};

// Registered during static initialization, before the tests are run; googletest owns the object
// and deletes it.
[[maybe_unused]] const ::testing::Environment* const kKernelSetPresent =
    ::testing::AddGlobalTestEnvironment(new KernelSetPresent);

}  // namespace

const char* address_limits_untestable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return "address-space limits do not apply under a sanitizer";
#else
  // Only the variable's presence counts, so an empty value also means an emulator.
  if (std::getenv("VANDU_TEST_EMULATOR"))
    return "the emulator needs more address space than the limit";
  return nullptr;
#endif
}

std::string tool_path() { return VANDU_GCCOUNT_BIN; }
std::string data_path(const std::string& name) { return std::string(VANDU_TEST_DATA) + "/" + name; }

namespace {

// zlib; window_bits as deflateInit2() takes them (gzip: 16 + 15, raw
// DEFLATE: -15); a gzip header names `name` when given.
std::string compress(const std::string& text, int window_bits, const char* name, int level = 6,
                     int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy) != Z_OK) std::abort();
  // zlib keeps a pointer to this struct and reads it while compressing, so it must live until
  // deflate() is done. deflateSetHeader() accepts only gzip streams, so a name with raw
  // window_bits aborts.
  gz_header header{};
  if (name) {
    header.name = reinterpret_cast<Bytef*>(const_cast<char*>(name));
    // A fixed time makes the same text give the same bytes on every run.
    header.time = 1765800000;  // as the gzip command writes it for a file
    header.os = 3;
    if (deflateSetHeader(&z, &header) != Z_OK) std::abort();
  }
  // The bound is taken after the header is set, with room to spare, because the single deflate()
  // call below must finish the stream; any other result aborts.
  std::string out(deflateBound(&z, uLong(text.size())) + 256, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string gzip(const std::string& text, const char* name) {
  return compress(text, 16 + MAX_WBITS, name);
}

std::string gzip_at(const std::string& text, int level, int strategy) {
  return compress(text, 16 + MAX_WBITS, nullptr, level, strategy);
}

std::string raw_deflate(const std::string& text) { return compress(text, -MAX_WBITS, nullptr); }

// 0x1234 in 2 bytes gives 34 12. Higher bytes that do not fit are dropped, and `bytes` may be at
// most 4, as v has 32 bits to shift.
std::string little_endian(uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xff);
  return s;
}

// The size is kept modulo 2^32, as the gzip format has it.
std::string gzip_trailer(const std::string& text) {
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size()));
  return little_endian(uint32_t(crc), 4) + little_endian(uint32_t(text.size()), 4);
}

std::string bgzf_member(const std::string& text, int bsize_delta) {
  const std::string body = raw_deflate(text);
  // The length is given because the zero bytes would otherwise end the string early.
  const std::string header("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16);
  // The size counts 18 header bytes (these 16 and the 2 of BSIZE), the body and the 8-byte
  // trailer, less one. Empty text deflates to 2 bytes, so BSIZE is 18 + 2 + 8 - 1 = 27.
  return header + little_endian(uint32_t(int(18 + body.size() + 8 - 1) + bsize_delta), 2) + body +
         gzip_trailer(text);
}

std::string bgzf(const std::string& text, size_t per_member) {
  std::string out;
  // 250 bytes at 100 per member give members of 100, 100 and 50, then the empty one. per_member
  // must not be 0, or `at` would never advance.
  for (size_t at = 0; at < text.size(); at += per_member)
    out += bgzf_member(text.substr(at, per_member));
  return out + bgzf_member("");
}

// The child inherits this process's environment, so the variable is changed here for the length of
// the run and then put back, or unset again if it was unset.
Output run_engine(const char* engine, const std::string& path, const std::string& cwd,
                  const std::string* input) {
  const char* saved = std::getenv("VANDU_ENGINE");
  // Copied, since the pointer from getenv() may not survive the setenv() below.
  const std::string before = saved ? saved : "";
  if (engine)
    ::setenv("VANDU_ENGINE", engine, 1);
  else
    ::unsetenv("VANDU_ENGINE");
  Output o = run_tool({"vandu_gccount", path}, cwd, input);
  if (saved)
    ::setenv("VANDU_ENGINE", before.c_str(), 1);
  else
    ::unsetenv("VANDU_ENGINE");
  return o;
}

// Returns an empty string when the command fails, for example when bgzip is not installed. The
// file names are fixed, so a second call with the same `dir` overwrites the first one's files.
std::string bgzip(const TempDir& dir, const std::string& text) {
  const std::string plain = dir.write("for_bgzip", text);
  const std::string cmd = "bgzip -c " + plain + " > " + plain + ".bgz";
  if (std::system(cmd.c_str()) != 0) return "";
  return slurp(plain + ".bgz");
}

std::string zstd_of(const std::string& text, int window_log) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1);
  if (window_log) ZSTD_CCtx_setParameter(ctx, ZSTD_c_windowLog, window_log);
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const size_t n = ZSTD_compress2(ctx, out.data(), out.size(), text.data(), text.size());
  ZSTD_freeCCtx(ctx);
  if (ZSTD_isError(n)) ADD_FAILURE() << ZSTD_getErrorName(n);
  // On failure n is an error code, not a size, so the result becomes empty and the test is marked
  // failed but goes on.
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

namespace {

// Everything `s` (an encoder set up) makes of `text`, in room for `room` bytes.
std::string lzma_encoded(lzma_stream& s, const std::string& text, size_t room) {
  std::string out(room, '\0');
  s.next_in = reinterpret_cast<const uint8_t*>(text.data());
  s.avail_in = text.size();
  s.next_out = reinterpret_cast<uint8_t*>(out.data());
  s.avail_out = out.size();
  // A finished stream ends the loop with LZMA_STREAM_END. If the room runs out, liblzma reports an
  // error once calls make no more progress, so the loop ends then too.
  while (lzma_code(&s, LZMA_FINISH) == LZMA_OK) {
  }
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  return out;
}

}  // namespace

std::string xz_of(const std::string& text, const XzOptions& options) {
  if (options.block_size) {
    // The threaded encoder is used even for one thread because it is the one that writes each
    // block's sizes into its header. The extra room below is for the headers of the additional
    // blocks.
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_mt mt{};
    mt.threads = 1;
    mt.block_size = options.block_size;
    mt.preset = options.preset;
    mt.check = LZMA_CHECK_CRC64;
    if (lzma_stream_encoder_mt(&s, &mt) != LZMA_OK) ADD_FAILURE() << "xz encoder";
    return lzma_encoded(s, text, lzma_stream_buffer_bound(text.size()) + 4096);
  }
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  size_t n = 0;
  if (lzma_easy_buffer_encode(options.preset, LZMA_CHECK_CRC64, nullptr,
                              reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                              reinterpret_cast<uint8_t*>(out.data()), &n, out.size()) != LZMA_OK)
    ADD_FAILURE() << "xz encode";
  out.resize(n);
  return out;
}

std::string bzip2_of(const std::string& text, int level) {
  // bzip2 asks for 1% and 600 bytes more than the text in the worst case; 1000 bytes get 1000 + 10
  // + 700 = 1710. n goes in as that room and comes back as the compressed size.
  std::string out(text.size() + text.size() / 100 + 700, '\0');
  unsigned n = unsigned(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(text.data()),
                               unsigned(text.size()), level, 0, 0) != BZ_OK)
    ADD_FAILURE() << "bzip2 encode";
  out.resize(n);
  return out;
}

std::string lzma_alone_of(const std::string& text, uint32_t preset) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, preset);
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&s, &options) != LZMA_OK) ADD_FAILURE() << "lzma encoder";
  return lzma_encoded(s, text, text.size() + text.size() / 2 + 4096);
}

std::string with_path(std::string text, const std::string& path) {
  // The search restarts from the beginning each time, so `path` must not itself contain "{path}",
  // or the loop would not end.
  for (size_t at; (at = text.find("{path}")) != std::string::npos;) text.replace(at, 6, path);
  return text;
}

// Takes plain remainders of mt19937, whose sequence the C++ standard fixes, so a seed gives the
// same text with any standard library; the standard distributions would not promise that.
std::string random_reads(int count, unsigned seed, bool drops, const char* header_tail) {
  std::mt19937 rng(seed);
  std::string s;
  for (int r = 0; r < count; ++r) {
    const int n = 40 + int(rng() % 200);
    s += "@read" + std::to_string(r) + header_tail + "\n";
    for (int i = 0; i < n; ++i) s += "ACGTNacgt"[rng() % 9];
    // The condition adds 1 to the length when true. Read 0 counts, so 100 reads with drops have a
    // surplus value in reads 0 and 89.
    s += "\n+\n" + std::string(size_t(n + (drops && r % 89 == 0)), 'I') + "\n";
  }
  return s;
}

Output stream_bytes(const std::string& bytes, int threads, int64_t input_size) {
  vandu::tool::StreamOptions options;
  options.threads = threads;
  return stream_bytes_with(bytes, options, input_size);
}

Output stream_bytes_with(const std::string& bytes, const vandu::tool::StreamOptions& options,
                         int64_t input_size) {
  const int fd = ::memfd_create("bytes", MFD_CLOEXEC);
  // The write leaves the offset at the end, hence the seek back to the start below. A partial
  // write aborts, so a test never runs on cut input.
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
  ::lseek(fd, 0, SEEK_SET);
  int status = -1;
  // capture() returns only the text, so the status comes out through the reference the lambda
  // holds.
  Output o =
      capture([&] { status = vandu::tool::run_streaming(fd, "in.fq", input_size, options); });
  ::close(fd);
  o.status = status;
  return o;
}

fastx::GcFile scan_text(const std::string& text, const fastx::GcScanOptions& options,
                        const std::vector<size_t>& blocks) {
  const int fd = ::memfd_create("text", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) std::abort();
  ::lseek(fd, 0, SEEK_SET);
  const fastx::GcFile file =
      fastx::scan_gc_blocks(fd, -1, options, blocks.empty() ? nullptr : &blocks);
  ::close(fd);
  return file;
}

}  // namespace testing_support
