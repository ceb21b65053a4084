// Field names as the window knows them.
#include "caps/cap_fields.h"

namespace caps {

// These spellings repeat the `name` column of kCapFieldNames, and the header's static_assert
// compares only the fields, so a renamed field must change in both places for CapFieldNamed to
// find it.
std::string_view CapFieldName(CapField field) {
  switch (field) {
    case CapField::kPlanetCap: return "planet_cap";
    case CapField::kEmpireSpace: return "empire_space";
    case CapField::kRebelSpace: return "rebel_space";
    case CapField::kUnderworldSpace: return "underworld_space";
    case CapField::kOthersSpace: return "others_space";
    case CapField::kEmpireGround: return "empire_ground";
    case CapField::kRebelGround: return "rebel_ground";
    case CapField::kUnderworldGround: return "underworld_ground";
  }
  return "";
}

}  // namespace caps
