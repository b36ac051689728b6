// The GC content tool: run settings, the command-line scan and the GC run;
// beside them the bare reverse complement, offset-indexed matrices and the
// paired-array quicksorts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fast.h"

// Run settings, written only by the command-line scan. The GC run reads none.
extern int IMOD, ISUB, copyNumber, mapNumber, min_length, set_Qscore, num_depth, set_identy,
    pair_flag, low_qual, file_flag, cons_flag, solexa_flag, cell_flag;
extern char strain_name[100];

// State of the GC run.
extern SeqRecord* sub;  // the decoded records
extern int n_contigs;   // how many there are
extern int64_t sBase;   // sum of their lengths

// Scans the command line: stores every recognised option's value in its
// setting and returns the position of the input path, 1 + 2 x (options seen).
// Returns -1, having stored what came before, when an option has no value or
// the path position lies past the last argument.
int scan_command_line(int argc, char** argv);

// The GC run on argv[path_pos]: load, decode, fold, count, print the report.
// Prints its own failure messages and ends the process with status 1 after them.
void Align_Process(char** argv, int path_pos);

// The GC run on one path, returning the exit status instead of ending the
// process: 0 after the report line, 1 after a failure message.
int gc_run(const char* path);

// Prints the report line for the two totals, computed in single precision.
void print_gc_report(int64_t gc, int64_t total);

// The whole process: scan, usage text, GC run. Returns the exit status.
int vandu_gccount_main(int argc, char** argv);

// ------------------------------------------------------ bare reverse complement

// Writes the reverse complement of seq[0 .. m) into the module's 500-byte
// buffer, complementing lower-case acgt only (every other byte is kept, upper
// case included). No terminator; bytes from m on keep what they held. With
// m <= 0 or m > 500 nothing is written. Always returns 0.
int Reverse_Complement_Contig(const char* seq, int m);

// The module's 500-byte result buffer, read-only; a result is its first m bytes.
const char* rc_char_result();

// ----------------------------------------------------- offset-indexed matrices

// A matrix whose cells are reached as m[r][c] for row_low <= r <= row_high and
// col_low <= c <= col_high. Cells lie in one zero-filled block, row after row,
// so &m[row_low][col_low] starts a flat run of all cells. A failed allocation
// gives a null matrix (m == nullptr); test before indexing.
template <typename T>
class OffsetMatrix {
 public:
  class Row {
   public:
    T& operator[](int64_t c) const { return first_[c - col_low_]; }

   private:
    friend class OffsetMatrix;
    Row(T* first, int64_t col_low) : first_(first), col_low_(col_low) {}
    T* first_;
    int64_t col_low_;
  };

  OffsetMatrix() = default;
  Row operator[](int64_t r) const { return Row(rows_[r - row_low_], col_low_); }
  explicit operator bool() const { return rows_ != nullptr; }
  friend bool operator==(const OffsetMatrix& m, std::nullptr_t) { return m.rows_ == nullptr; }

  int64_t row_low() const { return row_low_; }
  int64_t col_low() const { return col_low_; }
  int64_t row_count() const { return row_count_; }
  int64_t col_count() const { return col_count_; }

  // Allocates the row vector and the cell block; a null matrix when a range is
  // empty or reversed or a size overflows (no message), or when an allocation
  // fails (after printing `row_message` or `cell_message`).
  static OffsetMatrix make(int64_t row_low, int64_t row_high, int64_t col_low, int64_t col_high,
                           const char* row_message, const char* cell_message);
  // Releases both allocations; m becomes null.
  static void release(OffsetMatrix& m);

 private:
  T** rows_ = nullptr;  // row i (from 0) starts at rows_[i]
  int64_t row_low_ = 0, col_low_ = 0, row_count_ = 0, col_count_ = 0;
};

using CharMatrix = OffsetMatrix<char>;
using IntMatrix = OffsetMatrix<int>;

CharMatrix cmatrix(int64_t row_low, int64_t row_high, int64_t col_low, int64_t col_high);
IntMatrix imatrix(int64_t row_low, int64_t row_high, int64_t col_low, int64_t col_high);
IntMatrix mmatrix(int64_t row_low, int64_t row_high, int64_t col_low, int64_t col_high);
void free_cmatrix(CharMatrix& m);
void free_imatrix(IntMatrix& m);  // for imatrix and mmatrix alike

// ------------------------------------------------------- paired-array quicksorts
//
// In-place iterative quicksorts (median of three, insertion below 8 elements),
// carrying 32-bit companion arrays along with the keys. n <= 1 touches nothing.
// Equal keys keep their order only in ranges of at most 7 elements. No heap
// memory and no recursion.

void ArraySort_Int(int n, int* keys);                                // ascending
void ArraySort_Long(int n, int64_t* keys);                           // ascending
void ArraySort_Int2(int n, int* keys, int* companion);               // ascending
void ArraySort2_Int2(int n, int* keys, int* companion);              // descending
void ArraySort_Mix(int n, int64_t* keys, int* companion);            // ascending
void ArraySort_Mix3(int n, int64_t* keys, int* first, int* second);  // ascending

// Capacity of the text sort's key buffers, terminator included.
inline constexpr size_t kKeyBufferSize = 4096;

// Sorts texts ascending by strcmp by copying them between the caller's slots:
// the pointer array is not changed; slot p ends holding the p-th text. Each
// slot must have room for the longest text. When a text does not fit the key
// buffer (kKeyBufferSize - 1 characters or more) nothing is changed.
void ArraySort_String(int n, char** slots, int* companion);

// Exchanges the texts of slots a and b by copying (a == b changes nothing).
// When either text does not fit the key buffer nothing is changed.
void s_swap(char** slots, int a, int b);
