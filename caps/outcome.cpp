// The one text a window shows for an outcome.
#include "caps/outcome.h"

#include "caps/reasons.h"

namespace caps {

std::string_view TextOf(Outcome::Message message) {
  switch (message) {
    case Outcome::Message::kNone: break;
    case Outcome::Message::kSelectModFolder: return kSelectModFolderMessage;
    case Outcome::Message::kEnterIntegers: return kEnterIntegersMessage;
    case Outcome::Message::kLoadFirst: return kLoadFirstMessage;
    case Outcome::Message::kSavingError: return kSavingErrorMessage;
    case Outcome::Message::kSaved: return kSavedMessage;
    case Outcome::Message::kFilesChanged: return kFilesChangedMessage;
  }
  return {};
}

std::string MessageText(const Outcome& outcome) {
  const std::string_view message = TextOf(outcome.message);
  if (outcome.reason.empty()) return std::string(message);
  return WithReason(message, outcome.reason);
}

}  // namespace caps
