// The save as a transaction: new lines for all three files first, then the writes, then the
// state catches up.
#include "caps/save_caps.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "caps/caps_error.h"
#include "caps/file_io.h"
#include "caps/line_list.h"
#include "caps/load_caps.h"
#include "caps/reasons.h"

namespace caps {

namespace {

// In write order.
enum FileRole { kFactions, kExpansion, kConstants };

// A value to write: which slot, in which file, and the text that replaces its recorded value.
struct Edit {
  CapSlot* slot;
  FileRole file;
  const std::string* text;
  const CapTags* tags;         // null for a skirmish block value, which is found by its commas
  std::size_t new_offset = 0;  // where the value stands once its line is rebuilt

  std::size_t line() const { return *slot->line_index; }
};

bool Before(const Edit& a, const Edit& b) {
  return std::make_tuple(a.file, a.line(), a.slot->value.offset) <
         std::make_tuple(b.file, b.line(), b.slot->value.offset);
}

// The edits in file, line and offset order.
std::vector<Edit> CollectEdits(CapState& state, const std::array<std::string, 8>& texts,
                               const std::array<bool, 8>& included) {
  std::vector<Edit> edits;
  edits.reserve(state.OtherEntries.size() + 7);
  auto text = [&](CapField field) { return &texts[static_cast<std::size_t>(field)]; };
  // A named cap the load did not find has no place to go to.
  auto add = [&](CapSlot& slot, FileRole file, CapField field, const CapTags* tags) {
    if (slot.IsSet() && included[static_cast<std::size_t>(field)]) edits.push_back({&slot, file, text(field), tags});
  };
  add(state.PlanetSlot, kConstants, CapField::kPlanetCap, &kPlanetTags);
  add(state.EmpireSlot, kFactions, CapField::kEmpireSpace, &kSpaceTags);
  add(state.RebelSlot, kFactions, CapField::kRebelSpace, &kSpaceTags);
  add(state.UnderworldSlot, kExpansion, CapField::kUnderworldSpace, &kSpaceTags);
  // The load showed entry 2 of each ground list, so that is the place each field goes back to.
  add(state.EmpireGroundValues.at(2), kFactions, CapField::kEmpireGround, nullptr);
  add(state.RebelGroundValues.at(2), kFactions, CapField::kRebelGround, nullptr);
  add(state.UnderworldGroundValues.at(2), kExpansion, CapField::kUnderworldGround, nullptr);
  const auto named = static_cast<std::ptrdiff_t>(edits.size());
  for (std::size_t i = 0; i < state.OtherEntries.size(); ++i) {
    add(state.OtherEntries[i], state.OtherSources[i] == 'E' ? kExpansion : kFactions, CapField::kOthersSpace,
        &kSpaceTags);
  }
  // The load found the others in file and line order; only the few named caps need placing
  // among them, which spares sorting tens of thousands of entries on every save.
  const auto others = edits.begin() + named;
  std::sort(edits.begin(), others, Before);
  if (!std::is_sorted(others, edits.end(), Before)) std::sort(others, edits.end(), Before);
  std::inplace_merge(edits.begin(), others, edits.end(), Before);
  return edits;
}

// True when a load would find `edit`'s new text where the rebuilt `line` has it, in a line it
// still takes for a cap line. A value alone on its line always does, as new texts hold no '<'
// or ','; but where two values meet, one may have held the comma or tag that bounds the other,
// and the file would then say something else than was typed.
bool ReadsBack(std::string_view line, const Edit& edit) {
  if (edit.tags && !IsCapLine(line, *edit.tags)) return false;
  const ValueAt found = edit.tags ? ExtractTagValue(line, edit.tags->open) : ExtractCountValue(line);
  return found.offset == edit.new_offset && found.text == *edit.text;
}

// The new text of every line whose text changes, per file, in line order. Values on one line are spliced
// right to left so that each recorded offset still points at its own value.
std::array<LineEdits, 3> BuildImages(const std::array<const LineList*, 3>& lists,
                                     const std::array<const DataFile*, 3>& data, std::vector<Edit>& edits) {
  std::array<LineEdits, 3> images;
  std::array<std::size_t, 3> per_file{};
  std::array<std::size_t, 3> bytes{};
  for (const Edit& edit : edits) {
    ++per_file[edit.file];
    bytes[edit.file] += lists[edit.file]->Get(edit.line()).size() + edit.text->size();
  }
  for (std::size_t file = 0; file < 3; ++file) images[file].Reserve(per_file[file], bytes[file]);
  for (std::size_t first = 0; first < edits.size();) {
    const FileRole file = edits[first].file;
    const std::size_t index = edits[first].line();
    std::size_t last = first + 1;
    while (last < edits.size() && edits[last].file == file && edits[last].line() == index) ++last;
    std::string line;
    const std::string_view original = lists[file]->Get(index);
    std::string_view current = original;
    for (std::size_t j = last; j-- > first;) {
      const ValueAt& value = edits[j].slot->value;
      if (j + 1 < last && value.offset + value.text.size() > edits[j + 1].slot->value.offset) {
        throw CapsError::Because(reason::ValuesMoved(data[file]->path, index + 1));
      }
      try {
        line = SpliceValue(current, value, *edits[j].text);
      } catch (const CapsError&) {
        throw CapsError::Because(reason::ValuesMoved(data[file]->path, index + 1));
      }
      current = line;
    }
    std::size_t shift = 0;
    for (std::size_t j = first; j < last; ++j) {
      edits[j].new_offset = edits[j].slot->value.offset + shift;
      shift += edits[j].text->size() - edits[j].slot->value.text.size();  // wraps back when shorter
    }
    for (std::size_t j = first; last - first > 1 && j < last; ++j) {
      if (!ReadsBack(line, edits[j])) {
        throw CapsError::Because(reason::ValuesRunTogether(data[file]->path, index + 1));
      }
    }
    // A value typed as it stood changes nothing, so its line stays out of the image.
    if (line != original) images[file].Add(index, line);
    first = last;
  }
  return images;
}

// False when another program changed the file since this one last read or wrote it: other
// bytes, none at all, or its name now leading to another file. Throws CapsError when the file
// is there but cannot be read.
bool Unchanged(const DataFile& file) {
  const std::optional<std::filesystem::path> real = RealPath(file.path);
  if (!real || *real != file.real) return false;
  const std::optional<FileStamp> now = StampOnDisk(file.real, file.stamp.size);
  return now && *now == file.stamp;
}

// What a save would write: the edits and, per file in write order, the new lines. Empty after
// showing the message of a refusal.
struct SavePlan {
  std::vector<Edit> edits;
  std::array<LineEdits, 3> images;  // per file, the lines whose text changes: empty for a file left alone
};

// A data file and its lines.
struct FileAndLines {
  DataFile* file;
  LineList* lines;
};

std::array<FileAndLines, 3> InWriteOrder(CapState& state) {
  return {{{&state.factions_file, &state.FactionsLines},
           {&state.expansion_file, &state.ExpansionLines},
           {&state.constants_file, &state.ConstantsLines}}};
}

std::optional<SavePlan> PlanSave(CapState& state, CapFields& fields, std::array<std::string, 8>& texts) {
  std::array<bool, 8> included{};
  for (CapField field : kAllCapFields) {
    const auto i = static_cast<std::size_t>(field);
    texts[i] = fields.GetText(field);
    included[i] = fields.IsEnabled(field);
    // A disabled field is left out of the save: a cap the load did not find, or one a caller
    // chose not to change.
    if (included[i] && !IsIntegerText(texts[i])) {
      fields.ShowMessage(WithReason(kEnterIntegersMessage, reason::NotAnInteger(NamesOf(field).accessible_name)));
      return std::nullopt;
    }
  }
  if (!state.loaded) {
    fields.ShowMessage(WithReason(kLoadFirstMessage, reason::NotLoaded()));
    return std::nullopt;
  }
  const std::array<FileAndLines, 3> files = InWriteOrder(state);
  SavePlan plan;
  try {
    plan.edits = CollectEdits(state, texts, included);
    plan.images = BuildImages({files[0].lines, files[1].lines, files[2].lines},
                              {files[0].file, files[1].file, files[2].file}, plan.edits);
  } catch (const std::exception& error) {
    // The recorded places no longer fit the lines; writing now could only corrupt them.
    fields.ShowMessage(WithReason(kEnterIntegersMessage, error));
    return std::nullopt;
  }
  return plan;
}

}  // namespace

std::optional<std::vector<LineChange>> PreviewSave(CapState& state, CapFields& fields) {
  std::array<std::string, 8> texts;
  const std::optional<SavePlan> plan = PlanSave(state, fields, texts);
  if (!plan) return std::nullopt;
  const std::array<FileAndLines, 3> files = InWriteOrder(state);
  std::vector<LineChange> changes;
  for (std::size_t file = 0; file < 3; ++file) {
    for (const auto& [index, line] : plan->images[file]) {
      changes.push_back({files[file].file->path, index, std::string(files[file].lines->Get(index)), std::string(line)});
    }
  }
  return changes;
}

void SaveCaps(CapState& state, CapFields& fields) {
  std::array<std::string, 8> texts;
  std::optional<SavePlan> plan = PlanSave(state, fields, texts);
  if (!plan) return;
  const std::array<FileAndLines, 3> files = InWriteOrder(state);
  std::vector<Edit>& edits = plan->edits;
  std::array<LineEdits, 3>& images = plan->images;

  // A file whose lines stay as they are is not written at all: its bytes, breaks, time and
  // links stay, and a save of another file can never put back an old copy of it.
  std::array<bool, 3> writes{};
  std::vector<std::filesystem::path> to_lock;
  for (std::size_t file = 0; file < 3; ++file) {
    writes[file] = !images[file].empty();
    if (writes[file]) to_lock.push_back(files[file].file->real);
  }
  // A save that writes nothing still waits for one that writes, so its check sees the files
  // whole.
  if (to_lock.empty()) {
    for (const FileAndLines& file : files) to_lock.push_back(file.file->real);
  }

  std::vector<std::filesystem::path> saved;
  try {
    const SaveLock lock = LockForSave(to_lock);
    // Writing over another program's changes would lose them.
    for (const FileAndLines& file : files) {
      if (!Unchanged(*file.file)) {
        fields.ShowMessage(WithReason(kFilesChangedMessage, reason::ChangedByAnother(file.file->path)));
        return;
      }
    }
    for (std::size_t file = 0; file < 3; ++file) {
      if (!writes[file]) continue;
      DataFile& data = *files[file].file;
      data.stamp = WriteLines(data.real, *files[file].lines, images[file], &data.stamp);
      saved.push_back(data.path);
    }
  } catch (const std::exception& error) {
    const auto* caps_error = dynamic_cast<const CapsError*>(&error);
    const bool changed = caps_error && caps_error->kind() == CapsError::Kind::kChangedOnDisk;
    std::string text = WithReason(changed ? kFilesChangedMessage : kSavingErrorMessage, error);
    if (!saved.empty()) text.append(" ").append(reason::AlreadySaved(saved));
    fields.ShowMessage(text);
    return;
  }

  for (std::size_t file = 0; file < 3; ++file) {
    if (writes[file]) files[file].lines->ReplaceLines(std::move(images[file]));
  }
  for (Edit& edit : edits) edit.slot->value = {edit.new_offset, *edit.text};
  fields.ShowMessage(kSavedMessage);
}

}  // namespace caps
