// The save as a transaction: every field checked, then every line it changes read back by the
// load's own rules, then the lock and the check for other programs' changes, then each file
// written and its lines and places taken on.
#include "caps/save_caps.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "caps/caps_error.h"
#include "caps/file_io.h"
#include "caps/file_io_detail.h"
#include "caps/line_list.h"
#include "caps/load_caps.h"
#include "caps/reasons.h"
#include "caps/text_rules.h"

namespace caps {

namespace {

bool IsGround(CapField field) {
  return field == CapField::kEmpireGround || field == CapField::kRebelGround || field == CapField::kUnderworldGround;
}

// The named caps: their fields, their slots in the state, and their files in write order
// (0 factions, 1 expansion, 2 constants).
struct NamedCap {
  CapField field;
  CapSlot CapState::*slot;
  std::size_t file;
};
constexpr std::array<NamedCap, 7> kNamedCaps = {{
    {CapField::kPlanetCap, &CapState::PlanetSlot, 2},
    {CapField::kEmpireSpace, &CapState::EmpireSlot, 0},
    {CapField::kRebelSpace, &CapState::RebelSlot, 0},
    {CapField::kUnderworldSpace, &CapState::UnderworldSlot, 1},
    {CapField::kEmpireGround, &CapState::EmpireGroundSlot, 0},
    {CapField::kRebelGround, &CapState::RebelGroundSlot, 0},
    {CapField::kUnderworldGround, &CapState::UnderworldGroundSlot, 1},
}};

// A cap the state holds: which field shows it, where it stands, and whether this save writes it.
struct Value {
  CapField field;
  CapSlot slot;
  bool written;
};

// The caps on one line, in offset order: at most a cap after its tag and a skirmish block's value.
struct LineValues {
  std::uint32_t index = 0;
  std::array<Value, 2> values{};
  std::size_t count = 0;

  void Add(const Value& value) {
    if (count == values.size()) throw CapsError("more caps on one line than a line can hold");
    values[count++] = value;
    if (count == 2 && values[0].slot.offset > values[1].slot.offset) std::swap(values[0], values[1]);
  }
  const Value* begin() const { return values.data(); }
  const Value* end() const { return values.data() + count; }
};

// What a save does to one file.
struct FilePlan {
  DataFile* file = nullptr;
  LineList* lines = nullptr;
  CapTags tags;               // of the file's cap lines
  std::vector<Value> named;   // its named caps found by the load, in line order
  bool others = false;        // the others field goes into each of its other factions' caps
  bool changes = false;       // some value's bytes differ: the file is written
};

struct SavePlan {
  std::array<std::string, 8> texts;
  std::array<FilePlan, 3> files;  // in write order: factions, expansion, constants

  const std::string& Text(CapField field) const { return texts[static_cast<std::size_t>(field)]; }
};

// The lines of a file that hold a cap the save writes, in line order, each with every cap the
// state holds on it, written or not.
class WrittenLines {
 public:
  explicit WrittenLines(const FilePlan& plan) : plan_(plan) {}

  bool Next(LineValues& line) {
    const std::vector<CapSlot>& others = plan_.file->others;
    std::uint32_t index = CapSlot::kNoLine;
    for (const Value& value : plan_.named) {
      if (value.written && value.slot.line >= from_) index = std::min(index, value.slot.line);
    }
    if (plan_.others && other_ < others.size()) index = std::min(index, others[other_].line);
    if (index == CapSlot::kNoLine) return false;
    from_ = index + 1;
    line = {};
    line.index = index;
    for (const Value& value : plan_.named) {
      if (value.slot.line == index) line.Add(value);
    }
    if (plan_.others) {
      if (other_ < others.size() && others[other_].line == index) line.Add({CapField::kOthersSpace, others[other_++], true});
    } else {
      const auto other = std::lower_bound(others.begin(), others.end(), index,
                                          [](const CapSlot& slot, std::uint32_t at) { return slot.line < at; });
      if (other != others.end() && other->line == index) line.Add({CapField::kOthersSpace, *other, false});
    }
    return true;
  }

 private:
  const FilePlan& plan_;
  std::uint32_t from_ = 0;
  std::size_t other_ = 0;
};

// `line` with each written cap's text in place of its bytes, the last first so the places of
// those before it still hold. Throws CapsError where two of them overlap.
std::string Spliced(std::string_view line, const LineValues& values, const SavePlan& plan) {
  std::string spliced(line);
  for (auto value = values.end(); value != values.begin();) {
    --value;
    const std::string_view old = line.substr(value->slot.offset, value->slot.length);
    if (value->written && old != plan.Text(value->field)) {
      spliced = SpliceValue(spliced, {value->slot.offset, std::string(old)}, plan.Text(value->field));
    }
  }
  return spliced;
}

// The first cap on the line that a load of `after` would not find as the save means it: a
// written cap with its new text, every other one with the text it has in `before`, and the line
// still opening, closing or holding a cap as before (so every later line reads as it did).
// nullopt when each reads back.
std::optional<CapField> Misread(std::string_view before, std::string_view after, const LineValues& values,
                                const FilePlan& file, const SavePlan& plan) {
  const LineReading was = ReadLine(before, file.tags);
  const LineReading is = ReadLine(after, file.tags);
  if (!is.SameTags(was)) {
    // Tags lost: the cap after them, where the line has one.
    const auto cap = std::find_if(values.begin(), values.end(), [](const Value& value) { return !IsGround(value.field); });
    return cap != values.end() ? cap->field : values.begin()->field;
  }
  for (const Value& value : values) {
    const std::string found = IsGround(value.field) ? ExtractCountValue(after).text : is.cap.text;
    if (found != (value.written ? plan.Text(value.field) : std::string(before.substr(value.slot.offset, value.slot.length)))) return value.field;
  }
  return std::nullopt;
}

// Writes each line the save changes as it goes, made from the line as it stands.
class SpliceWriter : public LineRewriter {
 public:
  SpliceWriter(const FilePlan& file, const SavePlan& plan) : lines_(file), plan_(plan) {}
  std::optional<std::size_t> Next() override {
    if (!lines_.Next(values_)) return std::nullopt;
    return values_.index;
  }
  void Write(std::string_view line, ByteSink& sink) override { sink.Write(Spliced(line, values_, plan_)); }

 private:
  WrittenLines lines_;
  const SavePlan& plan_;
  LineValues values_;
};

// The bytes a write of `file` produces, and their stamp; callable more than once (an in-place
// rewrite counts the bytes first).
struct PlanBytes {
  const FilePlan& file;
  const SavePlan& plan;
  FileStamp& written;

  void operator()(ByteSink& sink) const {
    StampMaker stamp;
    sink.Observe(&stamp);
    SpliceWriter writer(file, plan);
    file.lines->WriteTo(sink, writer);
    sink.Flush();
    sink.Observe(nullptr);
    written = stamp.Finish();
  }
};

// A save refused before anything is written.
Outcome Refusal(Outcome::Message message, std::string reason) {
  return {Outcome::Kind::kRefused, message, std::move(reason), {}};
}

// Reads back every line the save changes in `file` and finds whether the file changes; the
// refusal when a load would find other caps there than the save means, or the file would grow
// past what a load reads.
std::optional<Outcome> CheckFile(FilePlan& file, const SavePlan& plan, const CapFields& fields) {
  std::int64_t growth = 0;
  WrittenLines lines(file);
  for (LineValues values; lines.Next(values);) {
    const std::string_view before = file.lines->Get(values.index);
    std::optional<CapField> misread;
    std::string after;
    try {
      after = Spliced(before, values, plan);
      misread = Misread(before, after, values, file, plan);
    } catch (const CapsError&) {
      misread = values.values[0].field;
    }
    if (misread) {
      return Refusal(Outcome::Message::kEnterIntegers,
                     reason::ValuesRunTogether(file.file->real, values.index + 1, fields.NameOf(*misread)));
    }
    if (after == before) continue;
    file.changes = true;
    growth += static_cast<std::int64_t>(after.size()) - static_cast<std::int64_t>(before.size());
  }
  if (!file.changes) return std::nullopt;
  // Every break becomes CR LF, one byte more at most for each line, and two for a last line
  // without one; only a file that near the limit is counted byte by byte.
  const std::int64_t bound = static_cast<std::int64_t>(file.file->stamp.size) +
                             static_cast<std::int64_t>(file.lines->Count()) + 1 + growth;
  if (bound <= static_cast<std::int64_t>(kMaxDataFileBytes)) return std::nullopt;
  FileStamp unused;
  if (detail::CountBytes(PlanBytes{file, plan, unused}) <= kMaxDataFileBytes) return std::nullopt;
  return Refusal(Outcome::Message::kSavingError, reason::TooLargeToSave(file.file->real));
}

// True when a save writes the others field's `text` into `file`'s other factions' caps: when
// the caller names the field, or its text is not what the field last showed or wrote there (a
// window shows one value while the other factions may hold several, which a save of another
// cap must not flatten).
bool WritesOthers(const DataFile& file, const std::string& text, OthersField rule) {
  return rule == OthersField::kWhenEnabled || text != file.others_field;
}

// Fills `plan` with the fields' texts and every file's caps, checked; gives the refusal when the
// save must not go on.
std::optional<Outcome> PlanSave(CapState& state, CapFields& fields, OthersField others_rule, SavePlan& plan) {
  std::array<bool, 8> included{};
  std::vector<std::pair<std::string, std::string>> not_integers;
  for (CapField field : kAllCapFields) {
    const auto i = static_cast<std::size_t>(field);
    plan.texts[i] = fields.GetText(field);
    included[i] = fields.IsEnabled(field);
    // A disabled field is left out of the save: a cap the load did not find, or one a caller
    // chose not to change.
    if (included[i] && !IsIntegerText(plan.texts[i])) not_integers.push_back({fields.NameOf(field), plan.texts[i]});
  }
  if (!not_integers.empty()) return Refusal(Outcome::Message::kEnterIntegers, reason::NotIntegers(not_integers));
  if (!state.Loaded) return Refusal(Outcome::Message::kLoadFirst, reason::NotLoaded());

  plan.files[0] = {&state.FactionsFile, &state.FactionsLines, kSpaceTags, {}, false, false};
  plan.files[1] = {&state.ExpansionFile, &state.ExpansionLines, kSpaceTags, {}, false, false};
  plan.files[2] = {&state.ConstantsFile, &state.ConstantsLines, kPlanetTags, {}, false, false};
  // A cap the load did not find, or whose line is empty, has no place to go to.
  for (const NamedCap& cap : kNamedCaps) {
    const CapSlot& slot = state.*cap.slot;
    if (slot.IsSet()) plan.files[cap.file].named.push_back({cap.field, slot, included[static_cast<std::size_t>(cap.field)]});
  }
  const bool others_included = included[static_cast<std::size_t>(CapField::kOthersSpace)];
  try {
    for (FilePlan& file : plan.files) {
      file.others = others_included && WritesOthers(*file.file, plan.Text(CapField::kOthersSpace), others_rule);
      if (std::optional<Outcome> refusal = CheckFile(file, plan, fields)) return std::move(*refusal);
    }
  } catch (const std::exception& error) {
    // The recorded places no longer fit the lines; writing now could only corrupt them.
    return Refusal(Outcome::Message::kEnterIntegers, ReasonOf(error));
  }
  return std::nullopt;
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

// After `file` was written: its lines become the lines written, spliced again from the lines
// as they were, and each cap on a changed line takes the place the load's reading of that line
// finds there.
void TakeWritten(CapState& state, const FilePlan& file, const SavePlan& plan) {
  std::vector<CapSlot>& others = file.file->others;
  LineEdits changed;
  WrittenLines lines(file);
  for (LineValues values; lines.Next(values);) {
    const std::string_view before = file.lines->Get(values.index);
    std::string line = Spliced(before, values, plan);
    const bool differs = line != before;
    const ValueAt cap = ReadLine(line, file.tags).cap;
    const ValueAt ground = ExtractCountValue(line);
    for (const Value& value : values) {
      const ValueAt& found = IsGround(value.field) ? ground : cap;
      const CapSlot place{values.index, static_cast<std::uint32_t>(found.offset),
                          static_cast<std::uint32_t>(found.text.size())};
      if (value.field == CapField::kOthersSpace) {
        std::lower_bound(others.begin(), others.end(), values.index,
                         [](const CapSlot& slot, std::uint32_t at) { return slot.line < at; })[0] = place;
        continue;
      }
      for (const NamedCap& named : kNamedCaps) {
        if (named.field == value.field) state.*named.slot = place;
      }
    }
    if (differs) changed.Add(values.index, line);
  }
  file.lines->ReplaceLines(std::move(changed));
}

// After files were written: the state holds what a load of them finds, and the others field's
// note tells of the others as they now are. Should that fail (memory), the state is left not
// loaded, so the next save asks for a load first.
void TakeWrittenFiles(CapState& state, CapFields& fields, const SavePlan& plan,
                      const std::vector<const FilePlan*>& written) {
  bool others = false;
  try {
    for (const FilePlan* file : written) {
      TakeWritten(state, *file, plan);
      others = others || file->others;
    }
  } catch (const std::exception&) {
    state.Loaded = false;
    return;
  }
  if (others) fields.SetNote(CapField::kOthersSpace, OthersNote(state));
}

}  // namespace

SavePreview PreviewSave(CapState& state, CapFields& fields, OthersField others) {
  SavePlan plan;
  if (std::optional<Outcome> refusal = PlanSave(state, fields, others, plan)) return {std::move(*refusal), {}};
  SavePreview preview{{Outcome::Kind::kPreviewed, {}, {}, {}}, {}};
  for (const FilePlan& file : plan.files) {
    WrittenLines lines(file);
    for (LineValues values; lines.Next(values);) {
      const std::string_view line = file.lines->Get(values.index);
      std::string after = Spliced(line, values, plan);
      if (after != line) preview.changes.push_back({file.file->path, values.index, std::string(line), std::move(after)});
    }
  }
  return preview;
}

Outcome SaveCaps(CapState& state, CapFields& fields, OthersField others) {
  SavePlan plan;
  if (std::optional<Outcome> refusal = PlanSave(state, fields, others, plan)) return std::move(*refusal);

  // A file whose lines stay as they are is not written at all: its bytes, breaks, time and
  // links stay, and a save of another file can never put back an old copy of it.
  std::vector<std::filesystem::path> to_write;
  for (const FilePlan& file : plan.files) {
    if (file.changes) to_write.push_back(file.file->real);
  }
  // A save that writes nothing still waits for one that writes, so its check sees the files
  // whole.
  std::vector<std::filesystem::path> loaded;
  for (const FilePlan& file : plan.files) loaded.push_back(file.file->real);
  std::vector<std::filesystem::path> to_lock = to_write.empty() ? loaded : to_write;

  Outcome outcome{Outcome::Kind::kSaved, Outcome::Message::kSaved, {}, {}};
  std::vector<const FilePlan*> written;
  try {
    const SaveLock lock = LockForSave(to_lock);
    // Writing over another program's changes would lose them.
    for (const FilePlan& file : plan.files) {
      if (!Unchanged(*file.file)) {
        return Refusal(Outcome::Message::kFilesChanged, reason::ChangedByAnother(file.file->real));
      }
    }
    // What can be seen now stops the save before its first byte, naming every such file.
    RefuseUnwritable(to_write);
    for (FilePlan& file : plan.files) {
      if (file.changes) {
        FileStamp stamp;
        // Written beside it and flushed, checked once more right before it takes the file's place.
        SafeReplaceFile(file.file->real, PlanBytes{file, plan, stamp}, StillAsLastSeen(file.file->stamp),
                        loaded);
        outcome.written.push_back(file.file->real);
        written.push_back(&file);
        file.file->stamp = stamp;
      }
      if (file.others) file.file->others_field = plan.Text(CapField::kOthersSpace);
    }
  } catch (const std::exception& error) {
    TakeWrittenFiles(state, fields, plan, written);
    const auto* caps_error = dynamic_cast<const CapsError*>(&error);
    const bool changed = caps_error && caps_error->kind() == CapsError::Kind::kChangedOnDisk;
    outcome.kind = outcome.written.empty() ? Outcome::Kind::kRefused : Outcome::Kind::kPartlySaved;
    outcome.message = changed ? Outcome::Message::kFilesChanged : Outcome::Message::kSavingError;
    outcome.reason = ReasonOf(error);
    if (!outcome.written.empty()) outcome.reason.append(" ").append(reason::AlreadySaved(outcome.written));
    return outcome;
  }
  TakeWrittenFiles(state, fields, plan, written);
  return outcome;
}

}  // namespace caps
