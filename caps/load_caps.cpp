// The load: three files in, slots recorded, eight fields out.
#include "caps/load_caps.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "caps/caps_error.h"
#include "caps/file_io.h"
#include "caps/reasons.h"
#include "caps/text_rules.h"

namespace caps {

namespace {

std::uint32_t Narrow(std::size_t n) { return static_cast<std::uint32_t>(n); }

CapSlot SlotOf(std::size_t index, const ValueAt& value) {
  return {Narrow(index), Narrow(value.offset), Narrow(value.text.size())};
}

CapSlot TagSlot(std::size_t index, std::string_view line, const CapTags& tags) {
  return SlotOf(index, ExtractTagValue(line, tags.open));
}

// Every block of a file feeds one faction's list.
constexpr std::size_t kAllBlocks = static_cast<std::size_t>(-1);

// The skirmish blocks a faction's values came from: the line each opened on, and how many.
struct Blocks {
  std::vector<std::size_t> opened;  // the first two only: no faction reads a third
  std::size_t count = 0;
};

// A faction's skirmish values as the scan meets them: only the third is kept, as only the third
// is shown and written, so an unclosed block of millions of lines costs nothing per line.
struct GroundValues {
  static constexpr std::size_t kShown = 2;  // the third value, counted from 0

  std::size_t count = 0;
  CapSlot shown;
  bool shown_blank = false;  // its line is empty or blanks and tabs only: no cap to show

  void Add(std::size_t index, std::string_view line) {
    if (count++ != kShown) return;
    shown = SlotOf(index, ExtractCountValue(line));
    shown_blank = line.find_first_not_of(" \t") == std::string_view::npos;
  }
};

// The third value of a faction's list, which its ground field shows; the reason names where the
// values should have been.
void CheckGround(const GroundValues& values, const char* faction, const DataFile& file, const Blocks& blocks,
                 std::size_t block) {
  if (values.count > GroundValues::kShown) return;
  if (block == kAllBlocks) {
    throw CapsError::Because(blocks.count == 0 ? reason::NoBlock(faction, file.path)
                                               : reason::ShortBlocks(faction, file.path));
  }
  if (block >= blocks.count) throw CapsError::Because(reason::NoBlock(faction, file.path));
  throw CapsError::Because(reason::ShortBlock(faction, file.path, blocks.opened[block] + 1));
}

// A cap's field shows its value, or stays empty and disabled when the files do not have it.
void ShowSlot(CapFields& fields, CapField field, const CapSlot& slot, const LineList& lines) {
  fields.SetText(field, slot.IsSet() ? std::string(slot.TextIn(lines)) : std::string());
  fields.SetEnabled(field, slot.IsSet());
}

// A ground field: its third value, checked first; a value on an empty line is no cap, and a
// save must never write into that line.
void ShowGround(CapState& state, CapFields& fields, CapField field, const GroundValues& values, const char* faction,
                const DataFile& file, const LineList& lines, const Blocks& blocks, std::size_t block,
                CapSlot& slot) {
  CheckGround(values, faction, file, blocks, block);
  slot = values.shown_blank ? CapSlot{} : values.shown;
  if (values.shown_blank) {
    state.AbsentReasons[static_cast<std::size_t>(field)] = reason::EmptyLine(faction, file.path, values.shown.line + 1);
  }
  ShowSlot(fields, field, slot, lines);
}

void FindPlanetCap(CapState& state) {
  const LineList& lines = state.ConstantsFile.lines;
  // The tag's name alone is searched for: it starts and ends with letters that are rare
  // together, where '<' and '>' stand on nearly every line and would slow the search down.
  // Both tags are checked on each line found.
  const std::string_view name = kPlanetTags.open.substr(1, kPlanetTags.open.size() - 2);
  for (auto i = lines.FirstLineContaining(name); i; i = lines.FirstLineContaining(name, *i + 1)) {
    const std::string_view line = lines.Get(*i);
    if (IsCapLine(line, kPlanetTags)) {
      state.PlanetSlot = TagSlot(*i, line, kPlanetTags);
      return;
    }
  }
}

// Walks a factions file in line order and applies, per line and in this order: a space cap
// line, a block's closing tag, a value inside a block, a block's opening tag. So neither the
// opening nor the closing line of a block gives a value, and one line may close a block and
// open the next. Only lines that may hold a tag are looked at closely; finding them in one
// search of the whole file keeps large files cheap. `on_value(index, line, blocks_closed)`
// gets each value line, for the caller to keep or not.
template <typename OnCap, typename OnValue>
Blocks ScanFactionFile(const LineList& lines, OnCap on_cap, OnValue on_value) {
  Blocks blocks;
  // Text that the space cap tags and both block tags contain, so one search finds every line
  // that may hold one; its first and last letters are rarely seen together in XML, which keeps
  // the search fast.
  constexpr std::string_view kTagCore = "Unit_Cap";
  int caps_seen = 0;
  int blocks_closed = 0;
  bool in_block = false;
  std::size_t next = 0;  // the first line after the last tag line
  // Between tag lines, a line matters only inside a block, where it is a value.
  auto values_before = [&](std::size_t stop) {
    if (!in_block) return;
    lines.ForEach(next, stop, [&](std::size_t j, std::string_view line) { on_value(j, line, blocks_closed); });
  };
  lines.ForEachContaining(kTagCore, [&](std::size_t i, std::string_view line) {
    values_before(i);
    next = i + 1;
    const LineReading reading = ReadLine(line, kSpaceTags);
    if (reading.cap_line) on_cap(i, reading.cap, caps_seen++);
    if (reading.closes_block) {
      in_block = false;
      ++blocks_closed;
    }
    if (in_block) on_value(i, line, blocks_closed);
    if (reading.opens_block) {
      in_block = true;
      if (blocks.opened.size() < 2) blocks.opened.push_back(i);
      ++blocks.count;
    }
  });
  values_before(lines.Count());
  return blocks;
}

// Space cap lines in file order: the first ones are the named caps, every later one is
// another faction's cap, kept with its file.
struct SpaceCaps {
  std::vector<CapSlot*> named;
  std::vector<CapSlot>& others;
  OtherValues& values;

  void operator()(std::size_t index, const ValueAt& value, int caps_seen) const {
    if (static_cast<std::size_t>(caps_seen) < named.size()) {
      *named[static_cast<std::size_t>(caps_seen)] = SlotOf(index, value);
    } else {
      others.push_back(SlotOf(index, value));
      values.Add(value.text);
    }
  }
};

// A data file's name in the folder and the file it leads to. A link may lead anywhere inside the
// mod, or to a file named like the one it stands for (a shared working copy); anywhere else it
// is no data file, so a save can never be pointed at an unrelated file.
DataFile FindDataFile(const std::filesystem::path& data_folder, const std::filesystem::path& real_mod,
                      const char* name) {
  DataFile file;
  file.path = FindEntryNoCase(data_folder, name);
  const std::optional<std::filesystem::path> real = RealPath(file.path);
  if (!real) throw CapsError::Because(reason::Missing(file.path));
  const bool inside_mod =
      std::mismatch(real_mod.begin(), real_mod.end(), real->begin(), real->end()).first == real_mod.end();
  if (!inside_mod && !SameNameNoCase(*real, name)) throw CapsError::Because(reason::OutsideMod(file.path, *real));
  file.real = *real;
  return file;
}

// Two data names leading to one file (a link, a hard link, letter case on a file system blind
// to it) would have the second write undo the first.
void CheckDistinct(const DataFile& a, const DataFile& b) {
  std::error_code ec;
  if (a.real == b.real || std::filesystem::equivalent(a.real, b.real, ec)) {
    throw CapsError::Because(reason::SameFile(b.path, a.path));
  }
}

// Reads `file` into its lines, reusing the memory of `old`'s, and refuses text a byte-wise edit
// would ruin.
void ReadDataFile(DataFile& file, DataFile& old) {
  file.lines = std::move(old.lines);
  file.stamp = file.lines.Read(file.real);
  if (IsWideText(file.lines.Head())) throw CapsError::Because(reason::WideText(file.path));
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

namespace {

// Finds every cap in the state's lines and shows each in its field as it is found, so a failure
// part-way leaves the later fields as they were; returns the others field's note. Throws
// CapsError where a load refuses.
std::string FindCaps(CapState& state, CapFields& fields) {
  state.ClearFindings();
  FindPlanetCap(state);
  ShowSlot(fields, CapField::kPlanetCap, state.PlanetSlot, state.ConstantsFile.lines);

  // The first space cap line is the Rebel cap, the second the Empire cap; the first block
  // holds the Rebel values, the second the Empire values, and later blocks count for nobody.
  OtherValues values;
  GroundValues rebel;
  GroundValues empire;
  const Blocks factions_blocks = ScanFactionFile(
      state.FactionsFile.lines, SpaceCaps{{&state.RebelSlot, &state.EmpireSlot}, state.FactionsFile.others, values},
      [&](std::size_t index, std::string_view line, int blocks_closed) {
        if (blocks_closed == 0) rebel.Add(index, line);
        if (blocks_closed == 1) empire.Add(index, line);
      });
  ShowGround(state, fields, CapField::kEmpireGround, empire, "Empire", state.FactionsFile, state.FactionsFile.lines,
             factions_blocks, 1, state.EmpireGroundSlot);
  ShowGround(state, fields, CapField::kRebelGround, rebel, "Rebel", state.FactionsFile, state.FactionsFile.lines,
             factions_blocks, 0, state.RebelGroundSlot);

  // The first space cap line is the Underworld cap; every block feeds the Underworld values.
  GroundValues underworld;
  const Blocks expansion_blocks =
      ScanFactionFile(state.ExpansionFile.lines, SpaceCaps{{&state.UnderworldSlot}, state.ExpansionFile.others, values},
                      [&](std::size_t index, std::string_view line, int) { underworld.Add(index, line); });
  ShowGround(state, fields, CapField::kUnderworldGround, underworld, "Underworld", state.ExpansionFile,
             state.ExpansionFile.lines, expansion_blocks, kAllBlocks, state.UnderworldGroundSlot);

  ShowSlot(fields, CapField::kEmpireSpace, state.EmpireSlot, state.FactionsFile.lines);
  ShowSlot(fields, CapField::kRebelSpace, state.RebelSlot, state.FactionsFile.lines);
  ShowSlot(fields, CapField::kUnderworldSpace, state.UnderworldSlot, state.ExpansionFile.lines);

  const DataFile& first_others = state.FactionsFile.others.empty() ? state.ExpansionFile : state.FactionsFile;
  if (first_others.others.empty()) throw CapsError::Because(reason::NoOtherFaction());
  fields.SetText(CapField::kOthersSpace, std::string(first_others.others.front().TextIn(first_others.lines)));
  return values.Note();
}

}  // namespace

Outcome LoadCaps(CapState& state, CapFields& fields, const std::filesystem::path& mod_folder) {
  state.Loaded = false;
  try {
    state.DataFolderPath = DataFolderOf(mod_folder);
    const std::optional<std::filesystem::path> real_mod = RealPath(mod_folder);
    if (!real_mod) throw CapsError::Because(reason::NoFolder(mod_folder));
    DataFile constants = FindDataFile(state.DataFolderPath, *real_mod, kConstantsFileName);
    DataFile factions = FindDataFile(state.DataFolderPath, *real_mod, kFactionsFileName);
    DataFile expansion = FindDataFile(state.DataFolderPath, *real_mod, kExpansionFileName);
    CheckDistinct(constants, factions);
    CheckDistinct(constants, expansion);
    CheckDistinct(factions, expansion);
    // Each list gives its memory to its new file, so a large mod is never held twice. The file
    // read is the one checked above, even if a link is changed meanwhile.
    ReadDataFile(constants, state.ConstantsFile);
    ReadDataFile(factions, state.FactionsFile);
    ReadDataFile(expansion, state.ExpansionFile);
    state.ConstantsFile = std::move(constants);
    state.FactionsFile = std::move(factions);
    state.ExpansionFile = std::move(expansion);
    const std::string note = FindCaps(state, fields);
    fields.SetNote(CapField::kOthersSpace, note);
    const std::string shown = fields.GetText(CapField::kOthersSpace);
    for (DataFile* file : {&state.FactionsFile, &state.ExpansionFile}) file->others_field = shown;
    state.Loaded = true;
    return {Outcome::Kind::kLoaded, {}, {}, {}};
  } catch (const std::exception& error) {
    return {Outcome::Kind::kRefused, Outcome::Message::kSelectModFolder, ReasonOf(error), {}};
  }
}

}  // namespace caps
