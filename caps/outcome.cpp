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
  // What the kind tells of the files ends the reason: a load writes none, so only a save's says so.
  std::string reason = outcome.reason;
  std::string last;
  if (outcome.kind == Outcome::Kind::kRefused && outcome.message != Outcome::Message::kSelectModFolder) {
    last = reason::NothingWritten();
  } else if (outcome.kind == Outcome::Kind::kSaved && outcome.written.empty()) {
    last = reason::NoValueChanged();
  }
  if (!last.empty()) reason.append(reason.empty() ? "" : " ").append(last);
  if (reason.empty()) return std::string(message);
  return WithReason(message, reason);
}

}  // namespace caps
