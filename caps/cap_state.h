// What a load records and a save consumes: the three files' lines and where each cap lives.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "caps/file_stamp.h"
#include "caps/line_list.h"
#include "caps/records.h"
#include "caps/text_rules.h"

namespace caps {

// One value the load found: its line in its list, its offset in that line and its text, so
// the save puts a new value exactly where the old one stood.
struct CapSlot {
  std::optional<std::size_t> line_index;
  ValueAt value;

  bool IsSet() const { return line_index.has_value(); }
};

// One of the three data files as the last load found it.
struct DataFile {
  std::filesystem::path path;  // its name in the data folder, as on disk
  std::filesystem::path real;  // the file that name finally leads to, links followed: what a save replaces
  FileStamp stamp;             // what it held when this program last read or wrote it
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
  Records<CapSlot> OtherEntries;
  std::string OtherSources;
  std::vector<CapSlot> RebelGroundValues;
  std::vector<CapSlot> EmpireGroundValues;
  std::vector<CapSlot> UnderworldGroundValues;

  // The files the last load read; the save writes exactly these.
  DataFile constants_file;
  DataFile factions_file;
  DataFile expansion_file;
  // True only after a load that ran to its end; the save refuses without it.
  bool loaded = false;

  // Forgets what the previous load found; the folder, paths and lines stay.
  void ClearFindings();
};

}  // namespace caps
