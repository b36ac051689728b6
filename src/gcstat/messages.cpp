// vandu_gcstat's statuses told in words: the stream's, the archives' and the
// BAM walk's statuses each translated here once.
#include "gcstat/messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "decompress/status.h"

namespace gcstat {

std::string cannot_write(std::string_view why) { return "cannot write: " + std::string(why); }

// strerror returns a char pointer, which converts to string_view and not to int, so this calls the
// overload above and not itself.
std::string cannot_write(int error) { return cannot_write(std::strerror(error)); }

std::string failure_reason(const std::string& path, fastx::GcFile::Status status,
                           fastx::Compression compression) {
  using Status = fastx::GcFile::Status;
  switch (status) {
    case Status::ok: return "";
    case Status::read_error: return "read error";
    case Status::corrupt_data:
      return fastx::data_failure(fastx::DecodeStatus::corrupt_data, compression);
    case Status::truncated_data:
      return fastx::data_failure(fastx::DecodeStatus::truncated_data, compression);
    case Status::no_memory: return "out of memory";
    case Status::malformed: return "malformed FASTQ";
    // Leaves the switch for the probing below; the statuses listed above have already returned.
    case Status::cannot_open: break;
  }
  // The reader says only that it could not open the input; look again for the
  // reason a user can act on.
  struct stat st;
  if (path == "-") {
    if (::fstat(0, &st) != 0) return std::string("standard input: ") + std::strerror(errno);
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "standard input is a device";
    return "cannot open standard input";
  }
  // stat follows symbolic links, so a dangling link is told as a missing file. errno is read
  // straight after the failed call, before another call can change it.
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device";
  // O_NONBLOCK lets the open of a FIFO that has no writer return at once instead of waiting for
  // one. The open is made for its errno alone, such as permission denied, and a descriptor that
  // does open is closed again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  // This second open succeeded, so there is no errno to tell and the plain statement is left.
  return "cannot open";
}

std::string archive_failure_reason(const archives::Failure& f, archives::Kind kind) {
  using Status = archives::Failure::Status;
  switch (f.status) {
    case Status::ok: return "";
    case Status::read_error: return "read error";
    case Status::corrupt_data:
      return fastx::data_failure(fastx::DecodeStatus::corrupt_data, f.compression);
    case Status::truncated_data:
      return fastx::data_failure(fastx::DecodeStatus::truncated_data, f.compression);
    case Status::no_memory: return "out of memory";
    case Status::corrupt_member: return "corrupt zip member";
    case Status::encrypted_member: return "encrypted zip member";
    // The archive as a whole is at fault, so the text after the switch names its kind.
    case Status::corrupt_archive: break;
  }
  return std::string("corrupt ") + archives::kind_name(kind) + " archive";
}

std::string bam_failure_reason(BamWalk::Status status) {
  switch (status) {
    case BamWalk::Status::ok: break;
    case BamWalk::Status::corrupt:
      return fastx::data_failure(fastx::DecodeStatus::corrupt_data, "BAM");
    case BamWalk::Status::truncated:
      return fastx::data_failure(fastx::DecodeStatus::truncated_data, "BAM");
  }
  return "";
}

void say_out_of_memory() {
  static const char kNoMemory[] = "vandu_gcstat: out of memory\n";
  // A direct write to descriptor 2 needs no stream buffer and no heap. The length leaves out the
  // array's closing NUL.
  [[maybe_unused]] const ssize_t ignored = ::write(2, kNoMemory, sizeof kNoMemory - 1);
}

}  // namespace gcstat
