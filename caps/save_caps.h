// The save: checks the eight fields, puts each into the place its value came from, and
// writes the three data files back.
#pragma once

#include "caps/cap_fields.h"
#include "caps/cap_state.h"

namespace caps {

inline constexpr char kEnterIntegersMessage[] = "Please enter integers before you save";
inline constexpr char kLoadFirstMessage[] = "Please load a mod folder before you save";
inline constexpr char kSavingErrorMessage[] =
    "A saving error occured, control if your files have the \"read only\" flag set";
inline constexpr char kSavedMessage[] = "changes saved successfully!";

// Shows exactly one of the four messages above. Nothing is written unless every enabled field
// holds an integer and the last load completed. The state advances to what was written only
// when all three files are written, so a save after a failed write starts from the same lines.
void SaveCaps(CapState& state, CapFields& fields);

}  // namespace caps
