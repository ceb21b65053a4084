// The save: checks the eight fields, puts each into the place its value came from, and
// writes the three data files back.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "caps/cap_fields.h"
#include "caps/cap_state.h"

namespace caps {

inline constexpr char kEnterIntegersMessage[] = "Please enter integers before you save";
inline constexpr char kLoadFirstMessage[] = "Please load a mod folder before you save";
inline constexpr char kSavingErrorMessage[] =
    "A saving error occured, control if your files have the \"read only\" flag set";
inline constexpr char kSavedMessage[] = "changes saved successfully!";
inline constexpr char kFilesChangedMessage[] =
    "Please load again before you save: the files were changed by another program";

// Shows exactly one of the five messages above. Nothing is written unless every enabled field
// holds an integer, the last load completed and each file still holds exactly what this
// program last read or wrote there (a file that cannot be read for that check is a saving
// error). Each file written records what it now holds. The state's lines advance to what was
// written only when all three files are written, so a save after a failed write starts from the
// same lines.
// A disabled field is left out: its text is neither checked nor written.
void SaveCaps(CapState& state, CapFields& fields);

// One line a save would change.
struct LineChange {
  std::filesystem::path file;  // as found in the data folder
  std::size_t line_index;
  std::string before;
  std::string after;
};

// The lines SaveCaps would change, in write order, without writing or changing anything; on a
// refusal before writing (a field, no load) it shows that message and gives nullopt.
std::optional<std::vector<LineChange>> PreviewSave(CapState& state, CapFields& fields);

}  // namespace caps
