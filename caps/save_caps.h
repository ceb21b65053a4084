// The save: checks the eight fields, puts each into the place its value came from, and
// writes the three data files back.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "caps/cap_fields.h"
#include "caps/cap_state.h"
#include "caps/outcome.h"

namespace caps {

// When a save writes the others field into every other faction's space cap.
enum class OthersField {
  // When its text differs from what the last load showed there (or a save wrote): a window's
  // field shows one value while the other factions may hold several, which a save of another
  // cap must not flatten.
  kWhenChanged,
  // Whenever it is enabled: for a caller that names the field to set it (the command line).
  kWhenEnabled,
};

// Saves and returns what happened, with the one of the five save messages to show. Nothing is
// written unless every enabled field holds an integer, the last load completed, no two values of
// a line would run into each other, no file would grow past the size a load reads, and each file
// still holds exactly what this program last read or wrote there (a file that cannot be read for
// that check is a saving error). A disabled field is left out: its text is neither checked nor
// written. Each file written takes on at once, in the state, the lines it now holds and the
// places its caps now have, so after a save stopped part-way the next one compares the fields
// with what is on the disk.
Outcome SaveCaps(CapState& state, CapFields& fields, OthersField others = OthersField::kWhenChanged);

// One line a save would change.
struct LineChange {
  std::filesystem::path file;  // as found in the data folder
  std::size_t line_index;
  std::string before;
  std::string after;
};

struct SavePreview {
  Outcome outcome;                  // kPreviewed, or kRefused
  std::vector<LineChange> changes;  // in write order
};

// The lines SaveCaps would change, without writing or changing anything; or the refusal a save
// would meet before writing (a field, no load, a file too large).
SavePreview PreviewSave(CapState& state, CapFields& fields, OthersField others = OthersField::kWhenChanged);

}  // namespace caps
