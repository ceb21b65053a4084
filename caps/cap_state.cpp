// CapState housekeeping, and the others field's note.
#include "caps/cap_state.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "caps/text_rules.h"

namespace caps {

// A default CapSlot has kNoLine as its line, so IsSet() is false for every named cap afterwards.
// Loaded and each file's others_field keep their values.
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

const CapSlot& CapState::Slot(CapField field) const {
  switch (field) {
    case CapField::kPlanetCap: return PlanetSlot;
    case CapField::kEmpireSpace: return EmpireSlot;
    case CapField::kRebelSpace: return RebelSlot;
    case CapField::kUnderworldSpace: return UnderworldSlot;
    case CapField::kEmpireGround: return EmpireGroundSlot;
    case CapField::kRebelGround: return RebelGroundSlot;
    case CapField::kUnderworldGround: return UnderworldGroundSlot;
    // Leaves the switch for the throw, since this field stands for many slots, kept in each file's
    // `others`.
    case CapField::kOthersSpace: break;
  }
  throw std::logic_error("the others field has no slot of its own");
}

// as_const picks the const overload; without it this would call itself forever. Casting const away
// is sound because *this is not const here.
CapSlot& CapState::Slot(CapField field) { return const_cast<CapSlot&>(std::as_const(*this).Slot(field)); }

void OtherValues::Add(std::string_view text) {
  if (const std::optional<std::int64_t> number = IntegerValue(text)) {
    // Duplicates dropped before the list would grow, so millions of factions with a few
    // values between them cost a few entries.
    if (numbers_.size() == numbers_.capacity() && numbers_.size() >= 64) {
      // Erasing keeps the capacity: 64 numbers with 3 distinct values shrink to 3, leaving room
      // for 61 before the next sort. If all differ, push_back grows the vector.
      std::sort(numbers_.begin(), numbers_.end());
      numbers_.erase(std::unique(numbers_.begin(), numbers_.end()), numbers_.end());
    }
    numbers_.push_back(*number);
  } else {
    texts_.emplace(text);
  }
}

std::string OtherValues::Note() {
  // Numbers added since the last sort are out of order and may repeat; the count, front() and
  // back() below need them sorted and distinct.
  std::sort(numbers_.begin(), numbers_.end());
  numbers_.erase(std::unique(numbers_.begin(), numbers_.end()), numbers_.end());
  const std::size_t count = numbers_.size() + texts_.size();
  if (count < 2) return {};
  std::string note = "The other factions' space caps hold " + std::to_string(count) + " different values";
  // Texts count as values but have no place in the range: 5, 9, 5 and one text give 3 different
  // values, from 5 to 9.
  if (!numbers_.empty()) {
    note.append(", from ").append(std::to_string(numbers_.front())).append(" to ").append(std::to_string(numbers_.back()));
  }
  return note + ". A value typed here replaces them all.";
}

std::string OthersNote(const CapState& state) {
  OtherValues values;
  // A slot's line index means something only in its own file's list, hence `file.lines`.
  ForEachOther(state, [&](const DataFile& file, const CapSlot& slot) { values.Add(slot.TextIn(file.lines)); });
  return values.Note();
}

}  // namespace caps
