// Architectures without SIMD kernels of their own run the scalar twins.
#include "kernels/scalar.h"

#if !defined(__x86_64__) && !defined(__aarch64__)

namespace vandu::kernels {

std::span<const KernelSet* const> simd_sets() { return {}; }

}  // namespace vandu::kernels

#endif
