// Offset-indexed matrices: one zero-filled cell block, reached as m[r][c] over
// caller-chosen row and column ranges.
#include <cstdio>
#include <cstdlib>

#include "vandu_gccount.h"

template <typename T>
OffsetMatrix<T> OffsetMatrix<T>::make(int64_t row_low, int64_t row_high, int64_t col_low,
                                      int64_t col_high, const char* row_message,
                                      const char* cell_message) {
  OffsetMatrix m;
  int64_t rows = 0, cols = 0, cells = 0, bytes = 0, row_bytes = 0;
  // Both bounds are inclusive, so rows 3..5 give 5 - 3 + 1 = 3. A reversed range or a size that
  // overflows int64_t returns the default matrix without a message, whereas a failed calloc prints
  // one.
  if (__builtin_sub_overflow(row_high, row_low, &rows) || __builtin_add_overflow(rows, 1, &rows) ||
      __builtin_sub_overflow(col_high, col_low, &cols) || __builtin_add_overflow(cols, 1, &cols) ||
      rows <= 0 || cols <= 0 || __builtin_mul_overflow(rows, cols, &cells) ||
      __builtin_mul_overflow(cells, int64_t(sizeof(T)), &bytes) ||
      __builtin_mul_overflow(rows, int64_t(sizeof(T*)), &row_bytes))
    return m;
  T** row_vector = static_cast<T**>(std::calloc(size_t(rows), sizeof(T*)));
  if (!row_vector) {
    std::puts(row_message);
    return m;
  }
  T* block = static_cast<T*>(std::calloc(size_t(cells), sizeof(T)));
  if (!block) {
    std::puts(cell_message);
    std::free(row_vector);
    return m;
  }
  // Row pointers count from zero, whatever row_low is: with 4 columns, row 2 starts at cell 8 of
  // the block.
  for (int64_t r = 0; r < rows; ++r) row_vector[r] = block + r * cols;
  m.rows_ = row_vector;
  m.row_low_ = row_low;
  m.col_low_ = col_low;
  m.row_count_ = rows;
  m.col_count_ = cols;
  return m;
}

template <typename T>
void OffsetMatrix<T>::release(OffsetMatrix& m) {
  if (m.rows_) {
    // Row 0 points at the start of the cell block, so this frees every cell; it must come first,
    // because the pointer is read from the row vector.
    std::free(m.rows_[0]);
    std::free(m.rows_);
  }
  // The caller's matrix is reset so that it keeps no pointer to the freed memory.
  m = OffsetMatrix();
}

// The template bodies are in this source file, so other files can link only against the element
// types instantiated here.
template class OffsetMatrix<char>;
template class OffsetMatrix<int>;

CharMatrix cmatrix(int64_t row_low, int64_t row_high, int64_t col_low, int64_t col_high) {
  return CharMatrix::make(row_low, row_high, col_low, col_high,
                          "error cmatrix: calloc error No. 1 ",
                          "error cmatrix: calloc error No. 2 ");
}

IntMatrix imatrix(int64_t row_low, int64_t row_high, int64_t col_low, int64_t col_high) {
  return IntMatrix::make(row_low, row_high, col_low, col_high, "error imatrix: calloc error No. 1 ",
                         "error imatrix: calloc error No. 2 ");
}

// Allocation failures here print the imatrix texts.
IntMatrix mmatrix(int64_t row_low, int64_t row_high, int64_t col_low, int64_t col_high) {
  return imatrix(row_low, row_high, col_low, col_high);
}

void free_cmatrix(CharMatrix& m) { CharMatrix::release(m); }
void free_imatrix(IntMatrix& m) { IntMatrix::release(m); }
