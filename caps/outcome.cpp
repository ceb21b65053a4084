// The one text a window shows for an outcome, and what it adds about the folders involved.
#include "caps/outcome.h"

#include <optional>

#include "caps/cap_state.h"
#include "caps/load_caps.h"
#include "caps/reasons.h"
#include "caps/save_caps.h"
#include "caps/utf8_path.h"
#include "caps/window_layout.h"

namespace caps {

namespace {

// Passes everything on to `fields` but the message, which it keeps for its caller to show with
// a line added: the window shows one message per click, never two.
class HeldMessage : public CapFields {
 public:
  explicit HeldMessage(CapFields& fields) : fields_(fields) {}
  std::string GetText(CapField field) const override { return fields_.GetText(field); }
  void SetText(CapField field, const std::string& text) override { fields_.SetText(field, text); }
  bool IsEnabled(CapField field) const override { return fields_.IsEnabled(field); }
  void SetEnabled(CapField field, bool enabled) override { fields_.SetEnabled(field, enabled); }
  void ShowMessage(const std::string& text) override { text_ = text; }
  void SetNote(CapField field, const std::string& text) override { fields_.SetNote(field, text); }

  // Shows the message kept, if any, with `line` under its reason.
  void ShowWith(const Outcome& outcome, const std::string& line) {
    if (!text_) return;
    if (line.empty()) {
      fields_.ShowMessage(*text_);
    } else if (outcome.reason.empty()) {
      fields_.ShowMessage(WithReason(*text_, line));
    } else {
      fields_.ShowMessage(*text_ + "\n" + line);
    }
  }

 private:
  CapFields& fields_;
  std::optional<std::string> text_;
};

}  // namespace

std::string MessageText(const Outcome& outcome) {
  if (outcome.reason.empty()) return std::string(outcome.message);
  return WithReason(outcome.message, outcome.reason);
}

std::filesystem::path LoadedMod(const CapState& state) {
  if (!state.Loaded) return {};
  // The data folder is the mod folder with "data" and "xml" below it, on Windows with a
  // separator after them.
  std::filesystem::path data = state.DataFolderPath;
  if (!data.has_filename()) data = data.parent_path();
  return data.parent_path().parent_path();
}

std::string WindowCaption(const CapState& state) {
  std::string caption(layout::kCaption);
  const std::filesystem::path mod = LoadedMod(state);
  if (mod.empty()) return caption;
  // A root has no name of its own: it is shown as written.
  const std::filesystem::path name = mod.has_filename() ? mod.filename() : mod;
  return caption + " - " + EscapedText(Utf8Of(name));
}

std::string DisabledNote(const CapState& state, CapField field) {
  return reason::NoSuchCap(NamesOf(field).accessible_name, state.AbsentReasons[static_cast<std::size_t>(field)]);
}

Outcome LoadOpened(CapState& state, CapFields& fields, const std::filesystem::path& opened,
                   const std::filesystem::path& selected) {
  HeldMessage held(fields);
  Outcome outcome = LoadCaps(state, held, opened);
  std::string line;
  if (outcome.kind != Outcome::Kind::kLoaded && !selected.empty() && selected != opened) {
    line = reason::SelectedNotOpened(opened, selected);
  }
  held.ShowWith(outcome, line);
  if (!line.empty()) outcome.reason.append("\n").append(line);
  return outcome;
}

Outcome SaveNamingFolder(CapState& state, CapFields& fields, const std::filesystem::path& opened) {
  // Named before the save: a save stopped part-way leaves the state loaded all the same.
  const std::filesystem::path mod = LoadedMod(state);
  HeldMessage held(fields);
  Outcome outcome = SaveCaps(state, held);
  std::string line;
  if (outcome.kind == Outcome::Kind::kSaved || outcome.kind == Outcome::Kind::kPartlySaved) {
    line = reason::SavedInto(mod, opened);
  }
  held.ShowWith(outcome, line);
  if (!line.empty()) outcome.reason.append(outcome.reason.empty() ? "" : "\n").append(line);
  return outcome;
}

std::vector<NewBreaks> LinesGivenCrLf(const CapState& state) {
  std::vector<NewBreaks> files;
  for (const DataFile* file : {&state.ConstantsFile, &state.FactionsFile, &state.ExpansionFile}) {
    const std::size_t lines = LinesOf(state, *file).LinesWithoutCrLf();
    if (lines > 0) files.push_back({file->path, file->real, lines});
  }
  return files;
}

}  // namespace caps
