// CapState housekeeping.
#include "caps/cap_state.h"

namespace caps {

void CapState::ClearFindings() {
  PlanetSlot = {};
  EmpireSlot = {};
  RebelSlot = {};
  UnderworldSlot = {};
  OtherEntries.clear();
  OtherSources.clear();
  RebelGroundValues.clear();
  EmpireGroundValues.clear();
  UnderworldGroundValues.clear();
}

}  // namespace caps
