// Runs a check once with the plain scans (memchr and memmem) and once more with AVX2 where the
// build and processor have it, so both pass the same cases.
#pragma once

#include <gtest/gtest.h>

#include "caps/simd.h"

namespace caps::testing {

inline const char* VectorSetName(VectorSet set) {
  switch (set) {
    case VectorSet::kNone:
      return "memchr and memmem";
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
