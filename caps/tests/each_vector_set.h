// Runs a check once with each vector set this build and processor have, the byte-by-byte one
// included, so every set passes the same cases.
#pragma once

#include <gtest/gtest.h>

#include "caps/simd.h"

namespace caps::testing {

inline const char* VectorSetName(VectorSet set) {
  switch (set) {
    case VectorSet::kBytes:
      return "byte by byte";
    case VectorSet::kSse2:
      return "SSE2";
    case VectorSet::kAvx2:
      return "AVX2";
  }
  return "?";
}

template <typename Check>
void OnEveryVectorSet(Check check) {
  const VectorSet chosen = ChosenVectorSet();
  for (VectorSet set : AvailableVectorSets()) {
    SCOPED_TRACE(VectorSetName(set));
    ChosenVectorSet() = set;
    check();
  }
  ChosenVectorSet() = chosen;
}

}  // namespace caps::testing
