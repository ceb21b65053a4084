// The load: reads a mod's three data files, finds the caps and fills the eight fields.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "caps/cap_fields.h"
#include "caps/cap_state.h"
#include "caps/outcome.h"
#include "caps/text_rules.h"

namespace caps {

inline constexpr char kConstantsFileName[] = "gameconstants.xml";
inline constexpr char kFactionsFileName[] = "Factions.xml";
inline constexpr char kExpansionFileName[] = "Expansion_factions.xml";

// The data folder of `mod_folder`. On Windows the folder text gets "\data\xml\" appended as it
// is; elsewhere "data" and "xml" are matched without regard to case, as mods copied from
// Windows arrive with any mix of cases.
std::filesystem::path DataFolderOf(const std::filesystem::path& mod_folder);

// Loads `mod_folder` into `state` and `fields`, and gives the others field its note. On any
// failure it stops where it is and leaves the state marked as not loaded. Returns what it did:
// kLoaded, or kRefused with kSelectModFolder and the reason.
Outcome LoadCaps(CapState& state, CapFields& fields, const std::filesystem::path& mod_folder);

}  // namespace caps
