// The front ends' shared helpers: each asks the load, the save or the state, and words the answer.
#include "caps/front_end.h"

#include "caps/caps_error.h"
#include "caps/file_io.h"
#include "caps/load_caps.h"
#include "caps/open_folder.h"
#include "caps/reasons.h"
#include "caps/save_caps.h"
#include "caps/utf8_path.h"
#include "caps/window_layout.h"

namespace caps {

std::filesystem::path LoadedMod(const CapState& state) {
  if (!state.Loaded) return {};
  // The data folder is the mod folder with "data" and "xml" below it, on Windows with a
  // separator after them.
  std::filesystem::path data = state.DataFolderPath;
  if (!data.has_filename()) data = data.parent_path();
  return data.parent_path().parent_path();
}

std::string WindowCaption(const CapState& state) {
  const std::filesystem::path mod = LoadedMod(state);
  if (mod.empty()) return std::string(layout::kCaption);
  // The mod first, as a narrow title bar cuts off the end; a root is shown as written.
  const std::filesystem::path name = mod.has_filename() ? mod.filename() : mod;
  return EscapedText(Utf8Of(name)).append(" - ").append(layout::kCaption);
}

std::string DisabledNote(const CapState& state, CapField field) {
  return reason::NoSuchCap(NamesOf(field).accessible_name, state.AbsentReasons[static_cast<std::size_t>(field)]);
}

namespace {

// `line` under the reason of `outcome`.
void AddLine(Outcome& outcome, const std::string& line) {
  outcome.reason.append(outcome.reason.empty() ? "" : "\n").append(line);
}

}  // namespace

Outcome LoadOpened(CapState& state, CapFields& fields, const std::filesystem::path& opened,
                   const std::filesystem::path& selected) {
  Outcome outcome = LoadCaps(state, fields, opened);
  if (outcome.kind == Outcome::Kind::kLoaded) return outcome;
  if (const auto mod = ModFolderAbove(opened)) AddLine(outcome, reason::InsideMod(opened, *mod));
  if (!selected.empty() && selected != opened) AddLine(outcome, reason::SelectedNotOpened(opened, selected));
  return outcome;
}

Outcome SaveNamingFolder(CapState& state, CapFields& fields, const std::filesystem::path& opened) {
  // Named before the save: a save stopped part-way leaves the state loaded all the same.
  const std::filesystem::path mod = LoadedMod(state);
  Outcome outcome = SaveCaps(state, fields);
  if (!outcome.written.empty()) AddLine(outcome, reason::SavedInto(mod, opened));
  return outcome;
}

std::vector<NewBreaks> LinesGivenCrLf(const CapState& state) {
  std::vector<NewBreaks> files;
  for (const DataFile* file : {&state.ConstantsFile, &state.FactionsFile, &state.ExpansionFile}) {
    const std::size_t lines = file->lines.LinesWithoutCrLf();
    if (lines > 0) files.push_back({file->path, file->real, lines});
  }
  return files;
}

std::optional<std::filesystem::path> FolderToOpen(const std::filesystem::path& given) {
  if (given.empty()) return std::nullopt;
  std::filesystem::path path = AbsoluteAsGiven(given);
  if (!path.is_absolute()) return std::nullopt;
  // "C:\Mods\" and "/mods/" name the folder itself.
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  switch (KindOf(AsWritten(path))) {
    case PathKind::kNothing: return std::nullopt;
    case PathKind::kFolder: return AsWritten(path);
    case PathKind::kOther: {
      // A data file dropped or named opens the mod whose load reads it.
      if (const auto mod = ModFolderAbove(path)) return mod;
      return AsWritten(path.parent_path());
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> ModFolderAbove(const std::filesystem::path& path) {
  std::filesystem::path at = AbsoluteAsGiven(path);
  if (!at.has_filename()) at = at.parent_path();
  at = AsWritten(at);
  const bool file = SameNameNoCase(at, kConstantsFileName) || SameNameNoCase(at, kFactionsFileName) ||
                    SameNameNoCase(at, kExpansionFileName);
  // The xml folder `at` is, or is in, or holds.
  const std::filesystem::path xml =
      file ? at.parent_path() : SameNameNoCase(at, "xml") ? at : FindEntryNoCase(at, "xml");
  const std::filesystem::path mod = xml.parent_path().parent_path();
  if (!SameNameNoCase(xml, "xml") || !SameNameNoCase(xml.parent_path(), "data")) return std::nullopt;
  // Where letter case tells folders apart a mod may hold both "data" and "Data": only the one its
  // load reads leads to it.
  // A folder that cannot be followed to its end is no mod this can name: the caller opens what
  // it would without the hint.
  try {
    const std::optional<std::filesystem::path> reads = RealPath(DataFolderOf(mod));
    if (!reads || reads != RealPath(xml)) return std::nullopt;
  } catch (const CapsError&) {
    return std::nullopt;
  }
  return mod;
}

}  // namespace caps
