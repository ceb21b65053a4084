// CapState housekeeping.
#include "caps/cap_state.h"

namespace caps {

void CapState::ClearFindings() {
  PlanetSlot = {};
  EmpireSlot = {};
  RebelSlot = {};
  UnderworldSlot = {};
  EmpireGroundSlot = {};
  RebelGroundSlot = {};
  UnderworldGroundSlot = {};
  for (DataFile* file : {&constants_file, &factions_file, &expansion_file}) {
    file->others.clear();
    file->others_written.reset();
  }
  others_shown.clear();
  absent_reasons = {};
}

const LineList& LinesOf(const CapState& state, const DataFile& file) {
  if (&file == &state.constants_file) return state.ConstantsLines;
  if (&file == &state.factions_file) return state.FactionsLines;
  return state.ExpansionLines;
}

}  // namespace caps
