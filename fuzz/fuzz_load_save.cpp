// Fuzz target: three fuzzed data files and eight fuzzed field texts go through load, save and
// load again in a scratch folder. Input layout: constants, factions, expansion factions and
// the eight field texts, separated by the byte 0x1E.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "caps/load_caps.h"
#include "caps/save_caps.h"
#include "caps/memory_fields.h"
#include "caps/tests/line_list_support.h"
#include "caps/tests/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// Aborting makes the fuzzer record the input as a crash, and unlike assert it still works when
// NDEBUG is defined.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}

// The mod folder, its data/xml folder made once; removed at exit.
const fs::path& ScratchMod() {
  // Both statics are set up on the first call, so every input in the process shares one folder,
  // and the returned reference stays valid between inputs.
  static const caps::testing::ScratchFolder folder("musterly-fuzz");
  [[maybe_unused]] static const bool made = fs::create_directories(folder.path() / "data" / "xml");
  return folder.path();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  // Binary mode keeps CR and LF bytes as given, and truncation drops what the previous input left.
  // The stream closes on return, so a later ReadFile sees all the bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const fs::path& path) {
  // A file that can't be opened reads as an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The result has exactly `parts` strings. Missing separators leave the rest empty, and once the
// last part is reached further separators are kept as text: "a|b|c|d" split at '|' into 3 gives
// "a", "b" and "c|d".
std::vector<std::string> Split(const std::string& input, char separator, std::size_t parts) {
  std::vector<std::string> out(parts);
  std::size_t part = 0;
  for (char c : input) {
    if (c == separator && part + 1 < parts) {
      ++part;
    } else {
      out[part] += c;
    }
  }
  return out;
}

// Lines the save may change: every recorded value's line.
std::set<std::size_t> EditedLines(const caps::CapState& state, char file) {
  std::set<std::size_t> lines;
  auto add = [&](const caps::CapSlot& slot) {
    // An unset slot adds no line, and two slots on the same line count once in the set.
    if (slot.IsSet()) lines.insert(slot.line);
  };
  auto add_others = [&](const caps::DataFile& data) {
    for (const caps::CapSlot& slot : data.others) add(slot);
  };
  if (file == 'C') add(state.PlanetSlot);
  if (file == 'F') {
    add(state.EmpireSlot);
    add(state.RebelSlot);
    add(state.EmpireGroundSlot);
    add(state.RebelGroundSlot);
    add_others(state.FactionsFile);
  }
  if (file == 'E') {
    add(state.UnderworldSlot);
    add(state.UnderworldGroundSlot);
    add_others(state.ExpansionFile);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Three files plus eight texts make 11 parts, so the field texts sit at indexes 3 to 10.
  const std::vector<std::string> parts =
      Split(std::string(reinterpret_cast<const char*>(data), size), '\x1e', 11);
  const fs::path mod = ScratchMod();
  const fs::path xml = mod / "data" / "xml";
  const fs::path paths[3] = {xml / caps::kConstantsFileName, xml / caps::kFactionsFileName,
                             xml / caps::kExpansionFileName};
  for (int i = 0; i < 3; ++i) WriteFile(paths[i], parts[static_cast<std::size_t>(i)]);

  caps::CapState state;
  caps::MemoryFields fields;
  const caps::Outcome loaded = caps::LoadCaps(state, fields, mod);
  // Checked before the outcome is looked at, so it covers refused loads as well.
  for (int i = 0; i < 3; ++i) Check(ReadFile(paths[i]) == parts[static_cast<std::size_t>(i)], "a load wrote a file");
  Check(state.Loaded == (loaded.kind == caps::Outcome::Kind::kLoaded), "a load's kind and state disagree");
  if (!state.Loaded) {
    Check(loaded.kind == caps::Outcome::Kind::kRefused && loaded.message == caps::Outcome::Message::kSelectModFolder &&
              !loaded.reason.empty(),
          "a failed load is not refused with a reason");
    return 0;
  }
  // Lines and slot positions are copied before SaveCaps gets the state, so the later comparisons
  // use what was loaded.
  const caps::LineList before[3] = {state.ConstantsFile.lines, state.FactionsFile.lines, state.ExpansionFile.lines};
  const std::set<std::size_t> edited[3] = {EditedLines(state, 'C'), EditedLines(state, 'F'), EditedLines(state, 'E')};

  for (std::size_t i = 0; i < caps::kAllCapFields.size(); ++i) {
    // Disabled fields keep what the load gave them. The index 3 + i stays in range only while
    // kAllCapFields has at most eight entries.
    if (fields.IsEnabled(caps::kAllCapFields[i])) fields[caps::kAllCapFields[i]] = parts[3 + i];
  }
  const caps::Outcome saved = caps::SaveCaps(state, fields);
  // Nothing here fails a write, so a save either writes every file it changes or none.
  Check(saved.kind == caps::Outcome::Kind::kSaved || saved.kind == caps::Outcome::Kind::kRefused,
        "a save neither saved nor refused");
  for (int i = 0; i < 3; ++i) {
    // Compares which file a path leads to, not its spelling, so a differently written path still
    // matches.
    const auto named = [&](const fs::path& file) { return fs::equivalent(file, paths[i]); };
    if (std::none_of(saved.written.begin(), saved.written.end(), named)) {
      Check(ReadFile(paths[i]) == parts[static_cast<std::size_t>(i)], "a file not named as written changed");
    }
  }
  if (saved.kind != caps::Outcome::Kind::kSaved) {
    // With the loop above, an empty list means all three files still hold their input bytes.
    Check(saved.written.empty(), "a refused save names files as written");
    return 0;
  }

  for (int i = 0; i < 3; ++i) {
    const caps::LineList after = caps::LineList::FromBytes(ReadFile(paths[i]));
    // Equal counts keep Get(k) in range for both lists below and let the recorded line numbers
    // apply to the saved file.
    Check(after.Count() == before[i].Count(), "a save changed the number of lines");
    // Only a file with a new value is written, and then with CR LF after every line.
    const std::string bytes = ReadFile(paths[i]);
    // An unwritten file may keep its own breaks: "a\nb" passes unchanged, but once written it must
    // be "a\r\nb\r\n".
    Check(bytes == parts[static_cast<std::size_t>(i)] || bytes == caps::testing::Join(after),
          "a saved file is not CR LF after every line");
    for (std::size_t k = 0; k < after.Count(); ++k) {
      if (!edited[i].count(k)) Check(after.Get(k) == before[i].Get(k), "a save changed a line it does not own");
    }
  }
  Check(state.FactionsFile.lines == caps::LineList::FromBytes(ReadFile(paths[1])), "state and factions file differ");

  // Fresh objects, so the texts shown can come only from the files on disk.
  caps::CapState again;
  caps::MemoryFields shown;
  caps::LoadCaps(again, shown, mod);
  Check(again.Loaded, "a saved mod no longer loads");
  for (caps::CapField field : caps::kAllCapFields) {
    if (fields.IsEnabled(field)) Check(shown.GetText(field) == fields.GetText(field), "a new load shows other texts");
  }
  return 0;
}
