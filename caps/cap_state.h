// What a load records and a save consumes: the three files' lines and where each cap lives.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "caps/line_list.h"
#include "caps/text_rules.h"

namespace caps {

// One value the load found: its line in its list, its offset in that line and its text, so
// the save puts a new value exactly where the old one stood.
struct CapSlot {
  std::optional<std::size_t> line_index;
  ValueAt value;

  bool IsSet() const { return line_index.has_value(); }
};

struct CapState {
  std::filesystem::path DataFolderPath;
  LineList ConstantsLines;
  LineList FactionsLines;
  LineList ExpansionLines;
  CapSlot PlanetSlot;
  CapSlot EmpireSlot;
  CapSlot RebelSlot;
  CapSlot UnderworldSlot;
  // One entry per other-faction space cap line, with 'F' (factions file) or 'E' (expansion
  // factions file) at the same position of OtherSources.
  std::vector<CapSlot> OtherEntries;
  std::string OtherSources;
  std::vector<CapSlot> RebelGroundValues;
  std::vector<CapSlot> EmpireGroundValues;
  std::vector<CapSlot> UnderworldGroundValues;

  // The files the last load read, under their names on disk; the save writes exactly these.
  std::filesystem::path constants_path;
  std::filesystem::path factions_path;
  std::filesystem::path expansion_path;
  // True only after a load that ran to its end; the save refuses without it.
  bool loaded = false;

  // Forgets what the previous load found; the folder, paths and lines stay.
  void ClearFindings();
};

}  // namespace caps
