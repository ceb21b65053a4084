// The one text a window shows for an outcome.
#include "caps/outcome.h"

#include "caps/reasons.h"

namespace caps {

std::string MessageText(const Outcome& outcome) {
  if (outcome.reason.empty()) return std::string(outcome.message);
  return WithReason(outcome.message, outcome.reason);
}

}  // namespace caps
