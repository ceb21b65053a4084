// CapState housekeeping.
#include "caps/cap_state.h"

#include <utility>

namespace caps {

void CapState::ClearFindings() {
  PlanetSlot = {};
  EmpireSlot = {};
  RebelSlot = {};
  UnderworldSlot = {};
  EmpireGroundSlot = {};
  RebelGroundSlot = {};
  UnderworldGroundSlot = {};
  for (DataFile* file : {&ConstantsFile, &FactionsFile, &ExpansionFile}) file->others.clear();
  AbsentReasons = {};
}

const LineList& LinesOf(const CapState& state, const DataFile& file) {
  if (&file == &state.ConstantsFile) return state.ConstantsLines;
  if (&file == &state.FactionsFile) return state.FactionsLines;
  return state.ExpansionLines;
}

LineList& LinesOf(CapState& state, const DataFile& file) {
  return const_cast<LineList&>(LinesOf(std::as_const(state), file));
}

}  // namespace caps
