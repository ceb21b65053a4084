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
  for (DataFile* file : {&ConstantsFile, &FactionsFile, &ExpansionFile}) {
    file->others.clear();
    file->others_written.reset();
  }
  OthersShown.clear();
  AbsentReasons = {};
}

const LineList& LinesOf(const CapState& state, const DataFile& file) {
  if (&file == &state.ConstantsFile) return state.ConstantsLines;
  if (&file == &state.FactionsFile) return state.FactionsLines;
  return state.ExpansionLines;
}

}  // namespace caps
