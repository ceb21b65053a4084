// What a load records and a save consumes: the three files' lines and where each cap stands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "caps/cap_fields.h"
#include "caps/file_io.h"
#include "caps/file_stamp.h"
#include "caps/line_list.h"

namespace caps {

// Where one value stands: its line in its file's list, and the offset and length of its bytes in
// that line. The text is read from the line, so nothing holds a second copy of it. A data file
// has at most kMaxDataFileBytes bytes, so 32 bits hold any line index, offset and length, and a
// mod of millions of other factions costs 12 bytes a cap.
struct CapSlot {
  static constexpr std::uint32_t kNoLine = UINT32_MAX;

  std::uint32_t line = kNoLine;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;

  bool IsSet() const { return line != kNoLine; }
  // The value's bytes; `lines` is the list the slot was found in.
  std::string_view TextIn(const LineList& lines) const { return lines.Get(line).substr(offset, length); }
  bool operator==(const CapSlot&) const = default;
};
static_assert(kMaxDataFileBytes < CapSlot::kNoLine, "a line index of a data file must fit in a slot");

// One of the three data files as the last load found it, or the last save wrote it.
struct DataFile {
  std::filesystem::path path;  // its name in the data folder, as on disk
  std::filesystem::path real;  // the file that name finally leads to, links followed: what a save replaces
  FileStamp stamp;             // what it held when this program last read or wrote it
  LineList lines;              // the same, as lines
  // The space caps of the factions besides Empire, Rebel and Underworld, in line order.
  std::vector<CapSlot> others;
  // The others field's text as the last load showed it or the last save wrote it into `others`:
  // what the field must differ from for a save to write it here.
  std::string others_field;
};

// Its members are named as the design names the first of them (DataFolderPath, PlanetSlot),
// the ones added since alike.
struct CapState {
  std::filesystem::path DataFolderPath;
  CapSlot PlanetSlot;
  CapSlot EmpireSlot;
  CapSlot RebelSlot;
  CapSlot UnderworldSlot;
  // The third value of each faction's skirmish list, which its ground field shows; unset where
  // that line is empty.
  CapSlot EmpireGroundSlot;
  CapSlot RebelGroundSlot;
  CapSlot UnderworldGroundSlot;

  // The files the last load read, each with its lines; the save writes exactly these.
  DataFile ConstantsFile;
  DataFile FactionsFile;
  DataFile ExpansionFile;
  // Why the load left a field disabled, where that needs telling (a ground cap on an empty
  // line); empty for every other field.
  std::array<std::string, 8> AbsentReasons;
  // True only after a load that ran to its end; the save refuses without it.
  bool Loaded = false;

  // Forgets the caps the previous load found; the folder, files and lines stay.
  void ClearFindings();
  // The slot of a named cap: any field but kOthersSpace, whose caps are each file's `others`.
  CapSlot& Slot(CapField field);
  const CapSlot& Slot(CapField field) const;
};

// Calls `visit(file, slot)` for every other faction's space cap: the factions file's first,
// each file's in line order.
template <typename Visit>
void ForEachOther(const CapState& state, Visit visit) {
  for (const DataFile* file : {&state.FactionsFile, &state.ExpansionFile}) {
    for (const CapSlot& slot : file->others) visit(*file, slot);
  }
}

// The other factions' values, for the others field's note: integers by their value, any other
// text by its bytes.
class OtherValues {
 public:
  void Add(std::string_view text);
  // When the values differ, how many there are, the lowest and the highest, and that a value
  // typed into the field replaces them all; empty when they agree.
  std::string Note();

 private:
  std::vector<std::int64_t> numbers_;
  std::unordered_set<std::string> texts_;  // a mod that can be saved has none
};

// The others field's note for the other factions' caps as `state` holds them.
std::string OthersNote(const CapState& state);

}  // namespace caps
