// What a load, a save or a preview did: the kind, the fixed message a window shows for it, the
// reason under that message and the files written. Every fixed message is here, once.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace caps {

inline constexpr char kSelectModFolderMessage[] = "Please select a mod folder";
inline constexpr char kEnterIntegersMessage[] = "Please enter integers before you save";
inline constexpr char kLoadFirstMessage[] = "Please load a mod folder before you save";
inline constexpr char kSavingErrorMessage[] =
    "A saving error occured, control if your files have the \"read only\" flag set";
inline constexpr char kSavedMessage[] = "changes saved successfully!";
inline constexpr char kFilesChangedMessage[] =
    "Please load again before you save: the files were changed by another program";

struct Outcome {
  enum class Kind {
    kLoaded,       // a load that ran to its end; nothing to show
    kPreviewed,    // the changes a save would make were found; nothing written, nothing to show
    kSaved,        // every file with a changed value was written
    kRefused,      // nothing was written
    kPartlySaved,  // the files in `written` were saved, then a failure stopped the save
  };

  // Which fixed message a window shows: tests and callers tell outcomes apart by it, never by
  // text.
  enum class Message {
    kNone,             // kLoaded and kPreviewed: nothing to show
    kSelectModFolder,  // a load failed
    kEnterIntegers,    // a field, or the values it would write, cannot be saved
    kLoadFirst,        // a save with no completed load
    kSavingError,      // a file could not be read or written
    kSaved,
    kFilesChanged,     // another program changed a file since this one read or wrote it
  };

  Kind kind = Kind::kRefused;
  Message message = Message::kNone;
  // The sentence under the message, every byte from the mod escaped; empty when there is none.
  std::string reason;
  // The files written, as they really are (links followed), in write order.
  std::vector<std::filesystem::path> written;
};

// The text a window shows for `outcome`: the message, then the reason after a blank line, ending
// with what the kind says of the files (a refused save wrote none; a save wrote none when no value
// changed); empty when there is nothing to show.
std::string MessageText(const Outcome& outcome);

}  // namespace caps
