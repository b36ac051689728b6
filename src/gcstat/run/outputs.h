// The outputs of a run opened and closed: every file it writes opened before
// any is emptied, each table with its sink, ordered output and header.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gcstat/options.h"
#include "gcstat/run/ordered_output.h"
#include "gcstat/writers/sink.h"

namespace gcstat {

// One table being written: its file (or standard output) and the order of
// its files' rows.
struct Table {
  // Only the first table carries the messages to `err`; the others' outputs
  // have a sink of their own that is never written, so that no two outputs
  // flush the same sink.
  Table(const TableOutput& t, int fd, const std::string& name, OutputKind kind, Sink* err,
        size_t files, size_t budget)
      : table(t.table),
        path(t.path),
        kind(kind),
        sink(fd, name, fd != 1, kind == OutputKind::bgzf),
        output(sink, err ? *err : no_messages, files, budget) {}
  Mode table;
  std::string path;
  OutputKind kind;
  Sink sink;
  Sink no_messages{-1, "", false};
  OrderedOutput output;
};

// Every file the run writes: the tables', the picture, the MultiQC files.
std::vector<std::string> written_files(const Options& o);

// Every table's output, its header written, and the picture's descriptor
// (-1: none); no tables after saying why one could not be opened.
std::vector<std::unique_ptr<Table>> open_tables(const Options& o, Sink& err, int& plot_fd);

// Closes every table's file, saying on `err` why one could not be written;
// false then.
[[nodiscard]] bool close_tables(const std::vector<std::unique_ptr<Table>>& tables, Sink& err);

}  // namespace gcstat
