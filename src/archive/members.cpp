#include "archive/members.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/zip.h"
#include "decompress/chunk_source.h"
#include "util/read_loop.h"

namespace archives {
namespace {

using Status = Failure::Status;

// What the archive's thread hands the readers: members to read, in archive
// order, at most `most` waiting at a time; how each one read from a pipe
// ended; then how the archive ended.
class Handoff {
 public:
  struct Member {
    size_t index;
    std::string name;
    int fd;
    int64_t size;  // held in memory: its bytes, and `cut` is known already; -1: a pipe
    Failure cut;   // (held only)
    size_t file;   // (held only) the file in memory that holds it
  };

  // A file in memory, mapped `room` bytes long, that holds one member at a
  // time. The files are used again and again, so that a member costs neither
  // a new file nor new pages.
  struct HeldFile {
    int fd = -1;
    char* bytes = nullptr;
  };

  // most: members waiting at a time; files: the files in memory there may be
  // (created as they are first needed), each of `room` bytes.
  Handoff(size_t most, size_t files, size_t room) : most_(most), room_(room), files_(files) {}
  ~Handoff() {
    for (const HeldFile& f : files_) {
      if (f.bytes) ::munmap(f.bytes, room_);
      if (f.fd >= 0) ::close(f.fd);
    }
  }

  // The archive's thread: a free file in memory, once a reader gave one
  // back if none is free; nullopt when the reading stopped meanwhile.
  // Throws bad_alloc when a new one cannot be had.
  std::optional<size_t> take_file() {
    std::unique_lock lock(mutex_);
    ++file_waiters_;
    changed_.wait(lock, [&] { return created_ < files_.size() || !free_.empty() || stop_; });
    --file_waiters_;
    if (stop_) return std::nullopt;
    if (!free_.empty()) {
      const size_t f = free_.back();
      free_.pop_back();
      return f;
    }
    HeldFile& f = files_[created_];
    f.fd = ::memfd_create("member", MFD_CLOEXEC);
    if (f.fd < 0 || ::ftruncate(f.fd, off_t(room_)) != 0) throw std::bad_alloc();
    void* map = ::mmap(nullptr, room_, PROT_READ | PROT_WRITE, MAP_SHARED, f.fd, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    f.bytes = static_cast<char*>(map);
    return created_++;
  }
  const HeldFile& file(size_t f) const { return files_[f]; }
  // The file is free again (its member read, or written into a pipe).
  void give_back(size_t f) {
    std::lock_guard lock(mutex_);
    free_.push_back(f);
    if (file_waiters_ > 0) changed_.notify_all();
  }

  // The archive's thread: the next member, once fewer than `most` wait.
  // False when the reading stopped: the member is not taken (a pipe's ends
  // are the caller's to close, as no reader will read it).
  bool offer(Member member) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.size() < most_ || stop_; });
    if (stop_) return false;
    waiting_.push_back(std::move(member));
    changed_.notify_all();
    return true;
  }
  void member_over(size_t index, Failure cut) {
    std::lock_guard lock(mutex_);
    overs_.emplace_back(index, cut);
    changed_.notify_all();
  }
  void end(Failure failure) {
    std::lock_guard lock(mutex_);
    ended_ = true;
    failure_ = failure;
    changed_.notify_all();
  }
  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  // A reader: the next member, or none once the archive ended or a reader
  // gave up.
  std::optional<Member> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !waiting_.empty() || ended_ || stop_; });
    if (waiting_.empty() || stop_) return std::nullopt;
    Member m = std::move(waiting_.front());
    waiting_.pop_front();
    changed_.notify_all();
    return m;
  }
  // How the member read from a pipe ended, once its writing is over.
  Failure take_over(size_t index) {
    std::unique_lock lock(mutex_);
    for (;;) {
      for (auto it = overs_.begin(); it != overs_.end(); ++it) {
        if (it->first != index) continue;
        const Failure cut = it->second;
        overs_.erase(it);
        return cut;
      }
      changed_.wait(lock);
    }
  }
  Failure failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }
  // A reader gives up: the archive's thread ends at its next step, and no
  // reader takes another member.
  void stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  // Closes the pipes of members offered and never taken (their writer then
  // fails).
  void close_waiting() {
    std::lock_guard lock(mutex_);
    for (const Member& m : waiting_)
      if (m.size < 0) ::close(m.fd);
    waiting_.clear();
  }

 private:
  size_t most_;
  size_t room_;
  std::vector<HeldFile> files_;  // (under the lock: how many are created, and which are free)
  size_t created_ = 0;
  std::vector<size_t> free_;
  int file_waiters_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Member> waiting_;
  std::deque<std::pair<size_t, Failure>> overs_;
  bool ended_ = false;
  bool stop_ = false;
  Failure failure_;
};

const char* entry_name(archive_entry* entry) {
  if (const char* name = archive_entry_pathname(entry)) return name;
  if (const char* name = archive_entry_pathname_utf8(entry)) return name;
  return "";
}

bool raw_zip(int fd) {
  uint8_t head[4];
  return vandu::io::pread_some(fd, head, sizeof head, 0) == 4 &&
         kind_of_bytes(head, sizeof head) == Kind::zip;
}

// Splits the archive on its own thread. With one reader every member goes
// into a pipe of its own as it is split; with several, a member of at most
// member_room bytes is held whole and handed on in a file in memory, so that
// the next members are split while it is read, and a longer one goes into a
// pipe, its held bytes first.
class ArchiveThread {
 public:
  ArchiveThread(int fd, Kind kind, const MemberOptions& options, Handoff& handoff)
      : split_(fd, kind, options),
        handoff_(handoff),
        hold_(options.readers > 1 ? options.member_room : 0) {}

  void run() {
    // A member the caller stops reading early makes writes fail with EPIPE
    // instead of ending the process; the signal, directed at this thread,
    // dies with it.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    Failure failure;
    try {
      failure = members();
    } catch (const std::bad_alloc&) {
      failure.status = Status::no_memory;
    }
    handoff_.end(failure);
  }

 private:
  Failure members() {
    auto buffer = std::make_unique<char[]>(kPiece);
    for (size_t index = 0; !handoff_.stopped(); ++index) {
      std::optional<std::string> name = split_.next();
      if (!name) return split_.failure();
      // A member of at most hold_ bytes is read into a file in memory whole.
      std::optional<size_t> file;
      size_t held = 0;
      bool whole = false;
      if (hold_ > 0) {
        file = handoff_.take_file();
        if (!file) return {};
        char* bytes = handoff_.file(*file).bytes;
        while (!whole && held < hold_) {
          const size_t n = split_.read(bytes + held, hold_ - held);
          held += n;
          whole = n == 0;
        }
      }
      if (whole) {
        const int fd = handoff_.file(*file).fd;
        if (::lseek(fd, 0, SEEK_SET) != 0) return Failure{Status::read_error, {}};
        const Failure cut = split_.failure();
        if (!handoff_.offer({index, std::move(*name), fd, int64_t(held), cut, *file})) return {};
        if (cut && !cut.member_alone()) return cut;
        continue;
      }
      int pipe[2];
      if (::pipe2(pipe, O_CLOEXEC) != 0) return Failure{Status::read_error, {}};
      ::fcntl(pipe[1], F_SETPIPE_SZ, 1 << 20);  // fewer switches; the default is kept if refused
      if (!handoff_.offer({index, std::move(*name), pipe[0], -1, {}, 0})) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        return {};
      }
      // A write fails (EPIPE) when the caller stopped reading the member:
      // nothing more of it is wanted.
      bool open = !file || vandu::io::write_all(pipe[1], handoff_.file(*file).bytes, held);
      if (file) handoff_.give_back(*file);
      for (size_t n; open && !handoff_.stopped() && (n = split_.read(buffer.get(), kPiece)) > 0;)
        open = vandu::io::write_all(pipe[1], buffer.get(), n);
      const Failure cut = split_.failure();
      handoff_.member_over(index, cut);
      ::close(pipe[1]);
      if (cut && !cut.member_alone()) return cut;
    }
    return {};
  }

  static constexpr size_t kPiece = size_t(256) << 10;
  MemberSplit split_;
  Handoff& handoff_;
  size_t hold_;  // 0: every member through a pipe
};

}  // namespace

// The container's text, as libarchive asks for it.
struct MemberSplit::Container {
  fastx::ChunkSource source;
  std::unique_ptr<char[]> buffer;  // written before it is read: left uninitialised
  size_t room;
  Container(int fd, size_t room, int64_t size)
      : source(fd, -1, size), buffer(new char[room]), room(room) {}

  static la_ssize_t read(struct archive* a, void* data, const void** block) {
    auto* c = static_cast<Container*>(data);
    const size_t n = c->source.read(c->buffer.get(), c->room);
    *block = c->buffer.get();
    if (n == 0 && c->source.status() != fastx::ChunkSource::Status::ok) {
      archive_set_error(a, EIO, "the container could not be read");
      return -1;
    }
    return la_ssize_t(n);
  }
};

MemberSplit::MemberSplit(int fd, Kind kind, const MemberOptions& options) {
  // A small file gets small buffers (its size is only a hint: compressed
  // text is larger, and is handed on in several pieces).
  struct stat st;
  const int64_t size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
  const size_t room = size >= 0 ? std::min(options.input_room, std::max<size_t>(size_t(size), 4096))
                                : options.input_room;
  // A zip file is read from its central directory: one that begins with a
  // zip header (found or not, its end record is the archive's), or one whose
  // end record was found behind a stub. Any other zip streams.
  if (kind == Kind::zip && size >= 0 && (raw_zip(fd) || zip_end(fd, size))) {
    zip_ = std::make_unique<ZipMembers>(fd, size, room);
    if (zip_->status() != Status::ok) zip_failed();
    return;
  }
  container_ = std::make_unique<Container>(fd, room, size);
  if (options.threads > 0) container_->source.inflate_in_parallel(options.threads);
  if (kind == Kind::zip) {
    Container* c = container_.get();
    zip_ = std::make_unique<ZipMembers>(
        [c](char* dst, size_t n) -> ssize_t {
          const size_t got = c->source.read(dst, n);
          if (got == 0 && c->source.status() != fastx::ChunkSource::Status::ok) return -1;
          return ssize_t(got);
        },
        room);
    return;
  }
  a_ = archive_read_new();
  if (!a_) throw std::bad_alloc();
  archive_read_support_format_tar(a_);
  archive_read_support_format_gnutar(a_);
  if (archive_read_open(a_, container_.get(), nullptr, Container::read, nullptr) != ARCHIVE_OK)
    fail();
}

MemberSplit::~MemberSplit() {
  if (a_) archive_read_free(a_);
}

// The zip walker's failure: the member's alone, or the archive's (then the
// container's, if it has one, as fail() finds it).
void MemberSplit::zip_failed() {
  const Status status = zip_->status();
  if (status == Status::corrupt_member || status == Status::encrypted_member) {
    failure_.status = status;
    member_ended_ = true;
    return;
  }
  fail();
  if (!container_ && status == Status::read_error) failure_.status = status;
}

// After the archive's end: the container's rest, whose damage is still a
// failure.
void MemberSplit::read_to_end() {
  ended_ = true;
  if (!container_) return;
  while (container_->source.read(container_->buffer.get(), container_->room) > 0) {
  }
  if (container_->source.status() != fastx::ChunkSource::Status::ok) fail();
}

// Why libarchive stopped: the container's failure, or the archive's own.
// A damaged compressed stream gives garbled text before its damage shows,
// and how much of it libarchive has seen by then depends on how far ahead
// the stream was read: the rest of the container is read, so that its
// damage, where it has any, is the reason whatever libarchive met first.
Failure MemberSplit::fail() {
  ended_ = member_ended_ = true;
  failure_.status = Status::corrupt_archive;
  if (!container_) return failure_;
  while (container_->source.status() == fastx::ChunkSource::Status::ok &&
         container_->source.read(container_->buffer.get(), container_->room) > 0) {
  }
  failure_.compression = container_->source.compression();
  switch (container_->source.status()) {
    case fastx::ChunkSource::Status::ok: break;
    case fastx::ChunkSource::Status::read_error: failure_.status = Status::read_error; break;
    case fastx::ChunkSource::Status::corrupt_data: failure_.status = Status::corrupt_data; break;
    case fastx::ChunkSource::Status::truncated_data:
      failure_.status = Status::truncated_data;
      break;
  }
  return failure_;
}

std::optional<std::string> MemberSplit::next() {
  if (zip_) {
    if (ended_) return std::nullopt;
    if (failure_.member_alone()) failure_ = {};
    std::optional<std::string> name = zip_->next();
    if (name) {
      member_ended_ = false;
      return name;
    }
    if (zip_->status() != Status::ok)
      zip_failed();
    else
      read_to_end();
    return std::nullopt;
  }
  while (!ended_) {
    archive_entry* entry;
    const int r = archive_read_next_header(a_, &entry);
    if (r == ARCHIVE_EOF) {
      read_to_end();
      break;
    }
    // A damaged header (RETRY: libarchive would look for the next one) ends
    // the reading: members past it are not counted, and the run says so.
    if (r < ARCHIVE_WARN || r == ARCHIVE_RETRY) {
      fail();
      break;
    }
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    block_left_ = 0;
    block_offset_ = at_ = 0;
    member_ended_ = false;
    return std::string(entry_name(entry));
  }
  return std::nullopt;
}

size_t MemberSplit::read(char* dst, size_t n) {
  if (zip_) {
    if (member_ended_) return 0;
    const size_t got = zip_->read(dst, n);
    if (got == 0) {
      member_ended_ = true;
      if (zip_->status() != Status::ok) zip_failed();
    }
    return got;
  }
  while (!member_ended_) {
    if (at_ < block_offset_) {  // a hole before the block
      const size_t zeros = size_t(std::min<int64_t>(int64_t(n), block_offset_ - at_));
      std::memset(dst, 0, zeros);
      at_ += int64_t(zeros);
      return zeros;
    }
    if (block_left_ > 0) {
      const size_t take = std::min(n, block_left_);
      std::memcpy(dst, block_, take);
      block_ += take;
      block_left_ -= take;
      at_ += int64_t(take);
      block_offset_ = at_;
      return take;
    }
    const void* block;
    size_t size;
    la_int64_t offset;
    const int r = archive_read_data_block(a_, &block, &size, &offset);
    if (r == ARCHIVE_EOF) {
      member_ended_ = true;
    } else if (r < ARCHIVE_WARN) {
      fail();
    } else {
      block_ = static_cast<const char*>(block);
      block_left_ = size;
      block_offset_ = std::max<int64_t>(offset, at_);
    }
  }
  return 0;
}

Failure read_members(int fd, Kind kind, const MemberReader& reader, const MemberOptions& options) {
  const unsigned readers = std::max(1u, options.readers);
  // Members held: at most `readers` waiting, as many being read, one being split.
  Handoff handoff(readers, readers > 1 ? 2 * size_t(readers) + 1 : 0, options.member_room);
  ArchiveThread archive_thread(fd, kind, options, handoff);
  std::thread thread;
  try {
    thread = std::thread([&] { archive_thread.run(); });
  } catch (const std::system_error&) {  // no thread to be had: the archive cannot be read
    return Failure{Status::no_memory, {}};
  }
  std::mutex thrown_mutex;
  std::exception_ptr thrown;  // the first reader's failure (memory) ends the reading
  auto read = [&] {
    try {
      while (std::optional<Handoff::Member> member = handoff.take()) {
        // The member's pipe is closed, or its file given back, however the
        // read ends.
        struct Release {
          Handoff& handoff;
          const Handoff::Member& member;
          ~Release() {
            if (member.size >= 0)
              handoff.give_back(member.file);
            else
              ::close(member.fd);
          }
        };
        {
          Release release{handoff, *member};
          reader.read(member->index, member->name, member->fd, member->size);
        }
        reader.done(member->index,
                    member->size >= 0 ? member->cut : handoff.take_over(member->index));
      }
    } catch (...) {
      std::lock_guard lock(thrown_mutex);
      if (!thrown) thrown = std::current_exception();
      handoff.stop();
    }
  };
  std::vector<std::thread> others;
  for (unsigned r = 1; r < readers; ++r) {
    try {
      others.emplace_back(read);
    } catch (const std::system_error&) {  // fewer readers
      break;
    }
  }
  read();
  for (std::thread& t : others) t.join();
  handoff.close_waiting();  // a writer blocked on a member never taken fails
  thread.join();
  handoff.close_waiting();
  if (thrown) std::rethrow_exception(thrown);
  return handoff.failure();
}

}  // namespace archives
