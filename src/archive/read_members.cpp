// Members handed on as descriptors: the archive split on a thread of its own,
// each member into a pipe or a file in memory, taken in order by the readers.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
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

#include "archive/members.h"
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
