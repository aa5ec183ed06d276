// The lane kernel for processors with AVX-512 (F and DQ): eight particles at once.
#include "particles/step_lanes.hpp"

// GCC's AVX-512 header leaves the pass-through operand of its unmasked
// intrinsics (gathers and conversions among them) undefined on purpose, and
// warns about it where they are inlined: silenced for this file only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#define COASTDRIFT_LANES 8
#define COASTDRIFT_TOGETHER 3


#define COASTDRIFT_LANES_NAMESPACE lanes_avx512
#include "particles/step_lanes.inc"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
