// The one text a window shows for an outcome.
#include "caps/outcome.h"

#include <array>

#include "caps/reasons.h"

namespace caps {

std::string MessageText(const Outcome& outcome) {
  // In the order of Outcome::Message.
  constexpr std::array<std::string_view, 7> kTexts = {"", kSelectModFolderMessage, kEnterIntegersMessage, kLoadFirstMessage,
                                                      kSavingErrorMessage, kSavedMessage, kFilesChangedMessage};
  std::string text(kTexts[static_cast<std::size_t>(outcome.message)]);
  // What the kind tells of the files ends the reason: a load writes none, so only a save's says so.
  const bool refused_save = outcome.kind == Outcome::Kind::kRefused && outcome.message != Outcome::Message::kSelectModFolder;
  const bool none_changed = outcome.kind == Outcome::Kind::kSaved && outcome.written.empty();
  std::string reason = outcome.reason;
  if (refused_save || none_changed) {
    reason.append(reason.empty() ? "" : " ").append(refused_save ? reason::kNothingWritten : reason::kNoValueChanged);
  }
  return reason.empty() ? text : text.append("\n\n").append(reason);
}

}  // namespace caps
