// Rows and messages kept per file until the file's turn in the order of the
// files, held in memory up to a budget and past it in a temporary file.
#include "gcstat/run/ordered_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "util/read_loop.h"

namespace gcstat {
namespace {

// An unlinked file in $TMPDIR (or /tmp), or -1.
int make_temporary() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/vandu_gcstat-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

}  // namespace

OrderedOutput::OrderedOutput(Sink& rows, Sink& messages, size_t files, size_t memory_budget)
    : rows_(rows), messages_(messages), slots_(files), budget_(memory_budget) {}

OrderedOutput::~OrderedOutput() {
  if (spill_fd_ >= 0) ::close(spill_fd_);
}

void OrderedOutput::append(size_t file, std::string_view rows) {
  {
    std::lock_guard lock(mutex_);
    if (file != head_) {
      Slot& slot = this->slot(file);
      if (buffered_ + rows.size() > budget_ && spill(slot, rows)) return;
      slot.memory += rows;
      buffered_ += rows.size();
      if (buffered_ > peak_) peak_ = buffered_;
      return;
    }
  }
  // The head: only its own thread writes the rows sink until it finishes, so
  // no lock is needed (whatever it had kept was written when it became head).
  rows_.write(rows);
  if (rows_.failed()) note_failure();
}

void OrderedOutput::message(size_t file, std::string line) {
  std::lock_guard lock(mutex_);
  slot(file).messages += line;
}

void OrderedOutput::finish(size_t file) {
  std::lock_guard lock(mutex_);
  slot(file).done = true;
  if (file != head_) return;
  // Write out every finished file from the head on, then what the next
  // unfinished one has kept so far, so that it can write straight through.
  while (head_ < slots_.size() && slots_[head_].done) {
    release(slots_[head_]);
    ++head_;
  }
  if (head_ < slots_.size()) {
    Slot& next = slots_[head_];
    const std::string messages = std::move(next.messages);  // written at its finish
    next.messages.clear();
    release(next);
    next.messages = messages;
  }
  rows_.flush();
  messages_.flush();
  if (rows_.failed()) note_failure();
}

OrderedOutput::Slot& OrderedOutput::slot(size_t file) {
  if (file >= slots_.size()) slots_.resize(file + 1);
  return slots_[file];
}

void OrderedOutput::release(Slot& slot) {
  std::string chunk;
  for (const auto& [at, size] : slot.spilled) {
    chunk.resize(size);
    size_t got = 0;
    while (got < size) {
      const ssize_t n =
          vandu::io::pread_some(spill_fd_, chunk.data() + got, size - got, at + off_t(got));
      if (n <= 0) break;
      got += size_t(n);
    }
    rows_.write(std::string_view(chunk.data(), got));
  }
  slot.spilled.clear();
  rows_.write(slot.memory);
  buffered_ -= slot.memory.size();
  std::string().swap(slot.memory);
  messages_.write(slot.messages);
  std::string().swap(slot.messages);
}

bool OrderedOutput::spill(Slot& slot, std::string_view more) {
  if (spill_fd_ == -1) spill_fd_ = make_temporary();
  if (spill_fd_ < 0) {
    spill_fd_ = -2;  // kept in memory from now on
    return false;
  }
  // What the slot kept in memory goes first, so the file holds its text in order.
  const off_t start = spill_end_;
  if (!vandu::io::pwrite_all(spill_fd_, slot.memory.data(), slot.memory.size(), start) ||
      !vandu::io::pwrite_all(spill_fd_, more.data(), more.size(),
                             start + off_t(slot.memory.size()))) {
    return false;  // the disk is full: keep this text in memory
  }
  const size_t size = slot.memory.size() + more.size();
  slot.spilled.emplace_back(start, size);
  spill_end_ += off_t(size);
  spill_used_ = true;
  buffered_ -= slot.memory.size();
  std::string().swap(slot.memory);
  return true;
}

void OrderedOutput::note_failure() { failed_.store(true, std::memory_order_relaxed); }

size_t OrderedOutput::buffered() const {
  std::lock_guard lock(mutex_);
  return buffered_;
}

size_t OrderedOutput::peak_buffered() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

bool OrderedOutput::spilled() const {
  std::lock_guard lock(mutex_);
  return spill_used_;
}

}  // namespace gcstat
