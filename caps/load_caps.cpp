// The load: three files in, slots recorded, eight fields out.
#include "caps/load_caps.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "caps/caps_error.h"
#include "caps/file_io.h"
#include "caps/reasons.h"

namespace caps {

namespace {

bool Contains(std::string_view line, std::string_view text) { return Find(text, line) != 0; }

CapSlot TagSlot(std::size_t index, std::string_view line, const CapTags& tags) {
  return {index, ExtractTagValue(line, tags.open)};
}

// Every block of a file feeds one faction's list.
constexpr std::size_t kAllBlocks = static_cast<std::size_t>(-1);

// The skirmish blocks a faction's values came from: the line each opened on, and how many.
struct Blocks {
  std::vector<std::size_t> opened;  // the first two only: no faction reads a third
  std::size_t count = 0;
};

// The third value of a faction's list, which its ground field shows; the reason names where the
// values should have been.
const CapSlot& ThirdValue(const std::vector<CapSlot>& values, const char* faction, const DataFile& file,
                          const Blocks& blocks, std::size_t block) {
  if (values.size() >= 3) return values[2];
  if (block == kAllBlocks) {
    throw CapsError::Because(blocks.count == 0 ? reason::NoBlock(faction, file.path)
                                               : reason::ShortBlocks(faction, file.path));
  }
  if (block >= blocks.count) throw CapsError::Because(reason::NoBlock(faction, file.path));
  throw CapsError::Because(reason::ShortBlock(faction, file.path, blocks.opened[block] + 1));
}

// A named cap's field shows its value, or stays empty and disabled when the cap was not found.
void ShowNamed(CapFields& fields, CapField field, const CapSlot& slot) {
  fields.SetText(field, slot.value.text);
  fields.SetEnabled(field, slot.IsSet());
}

void FindPlanetCap(CapState& state) {
  const LineList& lines = state.ConstantsLines;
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
    if (IsCapLine(line, kSpaceTags)) on_cap(TagSlot(i, line, kSpaceTags), caps_seen++);
    if (Contains(line, kSkirmishCloseTag)) {
      in_block = false;
      ++blocks_closed;
    }
    if (in_block) on_value(i, line, blocks_closed);
    if (Contains(line, kSkirmishOpenTag)) {
      in_block = true;
      if (blocks.opened.size() < 2) blocks.opened.push_back(i);
      ++blocks.count;
    }
  });
  values_before(lines.Count());
  return blocks;
}

// Keeps a value line while its list has fewer than three: the load shows the third and the
// save writes it, and an unclosed block of millions of lines must not cost a record each.
void KeepValue(std::vector<CapSlot>& values, std::size_t index, std::string_view line) {
  if (values.size() < 3) values.push_back(CapSlot{index, ExtractCountValue(line)});
}

// Space cap lines in file order: the first ones are the named caps, every later one is
// another faction's cap, recorded with the file it came from.
struct SpaceCaps {
  CapState& state;
  std::vector<CapSlot*> named;
  char source;

  void operator()(CapSlot slot, int caps_seen) const {
    if (static_cast<std::size_t>(caps_seen) < named.size()) {
      *named[static_cast<std::size_t>(caps_seen)] = std::move(slot);
    } else {
      state.OtherEntries.push_back(std::move(slot));
      state.OtherSources.push_back(source);
    }
  }
};

// The first space cap line is the Rebel cap, the second the Empire cap; the first block holds
// the Rebel values, the second the Empire values, and later blocks count for nobody.
Blocks ScanFactions(CapState& state) {
  return ScanFactionFile(state.FactionsLines, SpaceCaps{state, {&state.RebelSlot, &state.EmpireSlot}, 'F'},
                         [&](std::size_t index, std::string_view line, int blocks_closed) {
                           if (blocks_closed == 0) KeepValue(state.RebelGroundValues, index, line);
                           if (blocks_closed == 1) KeepValue(state.EmpireGroundValues, index, line);
                         });
}

// The first space cap line is the Underworld cap; every block feeds the Underworld values.
Blocks ScanExpansion(CapState& state) {
  return ScanFactionFile(state.ExpansionLines, SpaceCaps{state, {&state.UnderworldSlot}, 'E'},
                         [&](std::size_t index, std::string_view line, int) {
                           KeepValue(state.UnderworldGroundValues, index, line);
                         });
}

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

// Reads `file` into `lines`, refusing text a byte-wise edit would ruin.
FileStamp ReadDataFile(LineList& lines, const DataFile& file) {
  const FileStamp stamp = lines.Read(file.real);
  if (IsWideText(lines.Head())) throw CapsError::Because(reason::WideText(file.path));
  return stamp;
}

}  // namespace

bool IsCapLine(std::string_view line, const CapTags& tags) {
  return Contains(line, tags.open) && Contains(line, tags.close);
}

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
    constants.stamp = ReadDataFile(state.ConstantsLines, constants);
    factions.stamp = ReadDataFile(state.FactionsLines, factions);
    expansion.stamp = ReadDataFile(state.ExpansionLines, expansion);
    state.constants_file = std::move(constants);
    state.factions_file = std::move(factions);
    state.expansion_file = std::move(expansion);
    state.ClearFindings();

    FindPlanetCap(state);
    ShowNamed(fields, CapField::kPlanetCap, state.PlanetSlot);

    const Blocks factions_blocks = ScanFactions(state);
    fields.SetText(CapField::kEmpireGround,
                   ThirdValue(state.EmpireGroundValues, "Empire", state.factions_file, factions_blocks, 1).value.text);
    fields.SetText(CapField::kRebelGround,
                   ThirdValue(state.RebelGroundValues, "Rebel", state.factions_file, factions_blocks, 0).value.text);

    const Blocks expansion_blocks = ScanExpansion(state);
    fields.SetText(CapField::kUnderworldGround, ThirdValue(state.UnderworldGroundValues, "Underworld",
                                                           state.expansion_file, expansion_blocks, kAllBlocks)
                                                    .value.text);

    ShowNamed(fields, CapField::kEmpireSpace, state.EmpireSlot);
    ShowNamed(fields, CapField::kRebelSpace, state.RebelSlot);
    ShowNamed(fields, CapField::kUnderworldSpace, state.UnderworldSlot);

    if (state.OtherEntries.empty()) throw CapsError::Because(reason::NoOtherFaction());
    fields.SetText(CapField::kOthersSpace, state.OtherEntries.front().value.text);
    state.loaded = true;
  } catch (const std::exception& error) {
    fields.ShowMessage(WithReason(kSelectModFolderMessage, error));
  }
}

}  // namespace caps
