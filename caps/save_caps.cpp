// The save as a transaction: new lines for all three files first, then the writes, then the
// state catches up.
#include "caps/save_caps.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "caps/caps_error.h"
#include "caps/line_list.h"

namespace caps {

namespace {

enum FileRole { kFactions, kExpansion, kConstants };

// A value to write: which slot, in which file, and the text that replaces its recorded value.
struct Edit {
  CapSlot* slot;
  FileRole file;
  std::string text;
};

std::vector<Edit> CollectEdits(CapState& state, const CapFields& fields) {
  std::vector<Edit> edits;
  // A named cap the load did not find has no place to go to.
  auto add = [&](CapSlot& slot, FileRole file, CapField field) {
    if (slot.IsSet()) edits.push_back({&slot, file, fields.GetText(field)});
  };
  add(state.PlanetSlot, kConstants, CapField::kPlanetCap);
  add(state.EmpireSlot, kFactions, CapField::kEmpireSpace);
  add(state.RebelSlot, kFactions, CapField::kRebelSpace);
  add(state.UnderworldSlot, kExpansion, CapField::kUnderworldSpace);
  const std::string others = fields.GetText(CapField::kOthersSpace);
  for (std::size_t i = 0; i < state.OtherEntries.size(); ++i) {
    edits.push_back({&state.OtherEntries[i], state.OtherSources[i] == 'E' ? kExpansion : kFactions, others});
  }
  // The load showed entry 2 of each ground list, so that is the place each field goes back to.
  add(state.EmpireGroundValues.at(2), kFactions, CapField::kEmpireGround);
  add(state.RebelGroundValues.at(2), kFactions, CapField::kRebelGround);
  add(state.UnderworldGroundValues.at(2), kExpansion, CapField::kUnderworldGround);
  return edits;
}

// Rebuilds every edited line of one file from its recorded values, right to left within a
// line so that each offset still points at its own value; returns the new offsets to record.
LineList ApplyEdits(const LineList& lines, std::vector<Edit*>& edits,
                    std::vector<std::pair<CapSlot*, std::size_t>>& new_offsets) {
  LineList result = lines;
  std::map<std::size_t, std::vector<Edit*>> by_line;
  for (Edit* edit : edits) by_line[*edit->slot->line_index].push_back(edit);
  for (auto& [index, on_line] : by_line) {
    std::sort(on_line.begin(), on_line.end(),
              [](const Edit* a, const Edit* b) { return a->slot->value.offset < b->slot->value.offset; });
    for (std::size_t j = 1; j < on_line.size(); ++j) {
      const ValueAt& before = on_line[j - 1]->slot->value;
      if (before.offset + before.text.size() > on_line[j]->slot->value.offset) {
        throw CapsError("two values overlap in line " + std::to_string(index));
      }
    }
    std::string line(result.Get(index));
    for (auto it = on_line.rbegin(); it != on_line.rend(); ++it) {
      line = SpliceValue(line, (*it)->slot->value, (*it)->text);
    }
    std::ptrdiff_t shift = 0;
    for (Edit* edit : on_line) {
      const ValueAt& old = edit->slot->value;
      new_offsets.emplace_back(edit->slot, static_cast<std::size_t>(static_cast<std::ptrdiff_t>(old.offset) + shift));
      shift += static_cast<std::ptrdiff_t>(edit->text.size()) - static_cast<std::ptrdiff_t>(old.text.size());
    }
    result.Replace(index, std::move(line));
  }
  return result;
}

}  // namespace

void SaveCaps(CapState& state, CapFields& fields) {
  for (CapField field : kAllCapFields) {
    // A disabled field shows a cap the load did not find; the user cannot fix it.
    if (fields.IsEnabled(field) && !IsIntegerText(fields.GetText(field))) {
      fields.ShowMessage(kEnterIntegersMessage);
      return;
    }
  }
  if (!state.loaded) {
    fields.ShowMessage(kLoadFirstMessage);
    return;
  }

  // Write order: factions, expansion factions, constants.
  LineList* lists[] = {&state.FactionsLines, &state.ExpansionLines, &state.ConstantsLines};
  const std::filesystem::path* paths[] = {&state.factions_path, &state.expansion_path, &state.constants_path};
  std::vector<Edit> edits;
  LineList images[3];
  std::vector<std::pair<CapSlot*, std::size_t>> new_offsets;
  try {
    edits = CollectEdits(state, fields);
    for (int file = 0; file < 3; ++file) {
      std::vector<Edit*> mine;
      for (Edit& edit : edits) {
        if (edit.file == file) mine.push_back(&edit);
      }
      images[file] = ApplyEdits(*lists[file], mine, new_offsets);
    }
  } catch (const std::exception&) {
    // The recorded places no longer fit the lines; writing now could only corrupt them.
    fields.ShowMessage(kEnterIntegersMessage);
    return;
  }

  try {
    for (int file = 0; file < 3; ++file) WriteLines(*paths[file], images[file]);
  } catch (const std::exception&) {
    fields.ShowMessage(kSavingErrorMessage);
    return;
  }

  for (int file = 0; file < 3; ++file) *lists[file] = std::move(images[file]);
  for (const auto& [slot, offset] : new_offsets) slot->value.offset = offset;
  for (Edit& edit : edits) edit.slot->value.text = std::move(edit.text);
  fields.ShowMessage(kSavedMessage);
}

}  // namespace caps
