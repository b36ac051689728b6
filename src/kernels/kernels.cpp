// The choice of kernel set: the scalar twins, or the best SIMD set the
// processor runs, or the one VANDU_KERNEL names.
#include "kernels/kernels.h"

#include <cstdlib>
#include <cstring>

#include "kernels/scalar.h"

namespace vandu::kernels {
namespace {

constexpr KernelSet kScalar{Isa::scalar,
                            fold_upper_scalar,
                            fold_lower_scalar,
                            fold_upper_count_scalar,
                            find_line_start_scalar,
                            line_masks_scalar,
                            quals_from_chars_scalar,
                            copy_bases_scalar,
                            find_line_end_scalar,
                            count_text_scalar,
                            count_bases_run_scalar,
                            map_symbols_scalar};

// The set VANDU_KERNEL names (by isa_name), else the best the processor has.
// A name this machine lacks falls back to the best set here; the tools refuse
// it before any kernel runs.
const KernelSet& choose() {
  const char* forced = std::getenv("VANDU_KERNEL");
  if (forced)
    for (const Isa isa : machine_isas())
      if (std::strcmp(forced, isa_name(isa)) == 0) return kernels_for(isa);
  const auto simd = simd_sets();
  return simd.empty() ? kScalar : *simd.back();
}

}  // namespace

std::vector<Isa> machine_isas() {
  std::vector<Isa> isas{Isa::scalar};
  for (const KernelSet* set : simd_sets()) isas.push_back(set->isa);
  return isas;
}

bool isa_supported(Isa isa) {
  if (isa == Isa::scalar) return true;
  for (const KernelSet* set : simd_sets())
    if (set->isa == isa) return true;
  return false;
}

const KernelSet& kernels_for(Isa isa) {
  const auto simd = simd_sets();
  for (const KernelSet* set : simd)
    if (set->isa == isa) return *set;
  if (isa == Isa::scalar || simd.empty()) return kScalar;
  return *simd.back();
}

const KernelSet& active() {
  static const KernelSet& set = choose();
  return set;
}

const char* isa_name(Isa isa) {
  switch (isa) {
    case Isa::scalar: return "scalar";
    case Isa::sse2: return "sse2";
    case Isa::avx2: return "avx2";
    case Isa::neon: return "neon";
  }
  return "?";
}

std::string machine_isa_list() {
  const std::vector<Isa> isas = machine_isas();
  std::string list;
  for (size_t i = 0; i < isas.size(); ++i) {
    if (i > 0) list += i + 1 == isas.size() ? " or " : ", ";
    list += isa_name(isas[i]);
  }
  return list;
}

}  // namespace vandu::kernels
