// The load: three files in, slots recorded, eight fields out.
#include "caps/load_caps.h"

#include <string_view>

#include "caps/caps_error.h"
#include "caps/file_io.h"

namespace caps {

namespace {

bool Contains(std::string_view line, std::string_view text) { return Find(text, line) != 0; }

bool IsSpaceCapLine(std::string_view line) {
  return Contains(line, kSpaceOpenTag) && Contains(line, kSpaceCloseTag);
}

CapSlot TagSlot(std::size_t index, std::string_view line, std::string_view open_tag) {
  return {index, ExtractTagValue(line, open_tag)};
}

const CapSlot& ThirdValue(const std::vector<CapSlot>& values, std::string_view faction) {
  if (values.size() < 3) {
    throw CapsError("the " + std::string(faction) + " skirmish cap block has " +
                    std::to_string(values.size()) + " value lines, fewer than three");
  }
  return values[2];
}

// A named cap's field shows its value, or stays empty and disabled when the cap was not found.
void ShowNamed(CapFields& fields, CapField field, const CapSlot& slot) {
  fields.SetText(field, slot.value.text);
  fields.SetEnabled(field, slot.IsSet());
}

void FindPlanetCap(CapState& state) {
  const LineList& lines = state.ConstantsLines;
  for (std::size_t i = 0; i < lines.Count(); ++i) {
    const std::string_view line = lines.Get(i);
    if (Contains(line, kPlanetOpenTag) && Contains(line, kPlanetCloseTag)) {
      state.PlanetSlot = TagSlot(i, line, kPlanetOpenTag);
      return;
    }
  }
}

// The order of the four tests matters: neither the opening nor the closing line of a block
// gives a value, and one line may close a block and open the next.
void ScanFactions(CapState& state) {
  const LineList& lines = state.FactionsLines;
  int caps_seen = 0;
  int blocks_closed = 0;
  bool in_block = false;
  for (std::size_t i = 0; i < lines.Count(); ++i) {
    const std::string_view line = lines.Get(i);
    if (IsSpaceCapLine(line)) {
      CapSlot slot = TagSlot(i, line, kSpaceOpenTag);
      if (caps_seen == 0) {
        state.RebelSlot = std::move(slot);
      } else if (caps_seen == 1) {
        state.EmpireSlot = std::move(slot);
      } else {
        state.OtherEntries.push_back(std::move(slot));
        state.OtherSources.push_back('F');
      }
      ++caps_seen;
    }
    if (Contains(line, kSkirmishCloseTag)) {
      in_block = false;
      ++blocks_closed;
    }
    if (in_block && blocks_closed < 2) {
      auto& values = blocks_closed == 0 ? state.RebelGroundValues : state.EmpireGroundValues;
      values.push_back({i, ExtractCountValue(line)});
    }
    if (Contains(line, kSkirmishOpenTag)) in_block = true;
  }
}

void ScanExpansion(CapState& state) {
  const LineList& lines = state.ExpansionLines;
  int caps_seen = 0;
  bool in_block = false;
  for (std::size_t k = 0; k < lines.Count(); ++k) {
    const std::string_view line = lines.Get(k);
    if (IsSpaceCapLine(line)) {
      CapSlot slot = TagSlot(k, line, kSpaceOpenTag);
      if (caps_seen == 0) {
        state.UnderworldSlot = std::move(slot);
      } else {
        state.OtherEntries.push_back(std::move(slot));
        state.OtherSources.push_back('E');
      }
      ++caps_seen;
    }
    if (Contains(line, kSkirmishCloseTag)) in_block = false;
    if (in_block) state.UnderworldGroundValues.push_back({k, ExtractCountValue(line)});
    if (Contains(line, kSkirmishOpenTag)) in_block = true;
  }
}

}  // namespace

std::filesystem::path DataFolderOf(const std::filesystem::path& mod_folder) {
#ifdef _WIN32
  return std::filesystem::path(mod_folder.native() + L"\\data\\xml\\");
#else
  const std::filesystem::path data = FindEntryNoCase(mod_folder, "data");
  return FindEntryNoCase(data, "xml");
#endif
}

void LoadCaps(CapState& state, CapFields& fields, const std::filesystem::path& mod_folder) {
  state.loaded = false;
  try {
    state.DataFolderPath = DataFolderOf(mod_folder);
    const std::filesystem::path constants = FindEntryNoCase(state.DataFolderPath, kConstantsFileName);
    const std::filesystem::path factions = FindEntryNoCase(state.DataFolderPath, kFactionsFileName);
    const std::filesystem::path expansion = FindEntryNoCase(state.DataFolderPath, kExpansionFileName);
    state.ConstantsLines = ReadLines(constants);
    state.FactionsLines = ReadLines(factions);
    state.ExpansionLines = ReadLines(expansion);
    state.constants_path = constants;
    state.factions_path = factions;
    state.expansion_path = expansion;
    state.ClearFindings();

    FindPlanetCap(state);
    ShowNamed(fields, CapField::kPlanetCap, state.PlanetSlot);

    ScanFactions(state);
    fields.SetText(CapField::kEmpireGround, ThirdValue(state.EmpireGroundValues, "Empire").value.text);
    fields.SetText(CapField::kRebelGround, ThirdValue(state.RebelGroundValues, "Rebel").value.text);

    ScanExpansion(state);
    fields.SetText(CapField::kUnderworldGround,
                   ThirdValue(state.UnderworldGroundValues, "Underworld").value.text);

    ShowNamed(fields, CapField::kEmpireSpace, state.EmpireSlot);
    ShowNamed(fields, CapField::kRebelSpace, state.RebelSlot);
    ShowNamed(fields, CapField::kUnderworldSpace, state.UnderworldSlot);

    if (state.OtherEntries.empty()) throw CapsError("no other faction has a space cap line");
    fields.SetText(CapField::kOthersSpace, state.OtherEntries.front().value.text);
    state.loaded = true;
  } catch (const std::exception&) {
    fields.ShowMessage(kSelectModFolderMessage);
  }
}

}  // namespace caps
