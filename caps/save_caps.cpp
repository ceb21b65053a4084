// The save as a transaction: every field and line checked first, then the lock and the check
// for other programs' changes, then each file written and its state advanced with it.
#include "caps/save_caps.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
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

// A value to write: its slot and the text that replaces the slot's bytes.
struct Edit {
  CapSlot* slot;
  const std::string* text;
  const CapTags* tags;  // null for a skirmish block value, which is found by its commas
};

// How many bytes longer the edit makes its line; negative where the new text is shorter.
std::int64_t Growth(const Edit& edit) {
  return static_cast<std::int64_t>(edit.text->size()) - static_cast<std::int64_t>(edit.slot->length);
}

// Where a value at `offset` of its line starts once earlier edits of the line moved it by `shift`.
std::int64_t ShiftedOffset(std::size_t offset, std::int64_t shift) {
  return static_cast<std::int64_t>(offset) + shift;
}

// What a save does to one file.
struct FilePlan {
  DataFile* file = nullptr;
  LineList* lines = nullptr;
  std::vector<Edit> named;              // its named caps to write, in line and offset order
  const std::string* others = nullptr;  // the text for every other faction's cap, when they are written
  bool changes = false;                 // some value's bytes differ: the file is written
  std::size_t changed_bytes = 0;        // in the changed lines as they will be
};

// The edits of one file a line at a time, in line and offset order: the few named caps merged
// with the other factions', which the load found in line order, so nothing is sorted or copied
// per other faction.
class EditedLines {
 public:
  explicit EditedLines(const FilePlan& plan) : plan_(plan) {}

  // The edits of the next edited line, in offset order; empty when there are no more.
  std::span<const Edit> Next() {
    std::vector<CapSlot>& others = plan_.file->others;
    const bool other_left = plan_.others && other_ < others.size();
    if (named_ == plan_.named.size() && !other_left) return {};
    std::uint32_t line = other_left ? others[other_].line : CapSlot::kNoLine;
    if (named_ < plan_.named.size()) line = std::min(line, plan_.named[named_].slot->line);
    count_ = 0;
    while (named_ < plan_.named.size() && plan_.named[named_].slot->line == line) Add(plan_.named[named_++]);
    if (other_left && others[other_].line == line) Add({&others[other_++], plan_.others, &kSpaceTags});
    return {edits_.data(), count_};
  }

 private:
  // Keeps the line's edits in offset order as they come.
  void Add(const Edit& edit) {
    if (count_ == edits_.size()) throw CapsError("more values on one line than a line can hold");
    std::size_t at = count_++;
    for (; at > 0 && edits_[at - 1].slot->offset > edit.slot->offset; --at) edits_[at] = edits_[at - 1];
    edits_[at] = edit;
  }

  const FilePlan& plan_;
  std::size_t named_ = 0;
  std::size_t other_ = 0;
  // A line is one space cap line at most, and the value of one skirmish block.
  std::array<Edit, 4> edits_{};
  std::size_t count_ = 0;
};

// `line` with each edit's text in place of its slot's bytes, handed to `put` piece by piece.
// Values that overlap leave their texts side by side, which no load reads back as typed (an
// integer text holds no comma or '<' to end the first), so ReadsBack refuses them.
template <typename Put>
void Splice(std::string_view line, std::span<const Edit> edits, Put put) {
  std::size_t at = 0;
  for (const Edit& edit : edits) {
    const std::size_t start = std::max<std::size_t>(edit.slot->offset, at);
    put(line.substr(at, start - at));
    put(*edit.text);
    at = std::max<std::size_t>(edit.slot->offset + edit.slot->length, at);
  }
  put(line.substr(at));
}

std::string Spliced(std::string_view line, std::span<const Edit> edits) {
  std::string spliced;
  Splice(line, edits, [&](std::string_view piece) { spliced.append(piece); });
  return spliced;
}

bool Changes(std::string_view line, std::span<const Edit> edits) {
  return std::any_of(edits.begin(), edits.end(),
                     [&](const Edit& edit) { return line.substr(edit.slot->offset, edit.slot->length) != *edit.text; });
}

// True when a load would find each edit's new text in the spliced `line`, in a line it still
// takes for a cap line. A value alone on its line always is, as new texts hold no '<' or ',';
// where two values meet, one may hold the comma or tag that bounds the other, and the file
// would then say something else than was typed. The texts alone tell: values that touch stand
// side by side, so the first runs on into the next, and values apart keep the comma or tag
// before them, so each is found where it was put.
bool ReadsBack(std::string_view line, std::span<const Edit> edits) {
  return std::all_of(edits.begin(), edits.end(), [&](const Edit& edit) {
    if (edit.tags && !IsCapLine(line, *edit.tags)) return false;
    const ValueAt found = edit.tags ? ExtractTagValue(line, edit.tags->open) : ExtractCountValue(line);
    return found.text == *edit.text;
  });
}

// True when the other faction's cap on `line` (the line at `index`), if it has one that this
// save leaves as it is, still reads back where and as it was with `edits` spliced in. A
// skirmish value may share its line with an other faction's cap, and replacing the value
// must not take that cap with it.
bool KeepsUntouchedOther(const FilePlan& plan, std::size_t index, std::string_view line, std::span<const Edit> edits) {
  if (plan.others) return true;
  const std::vector<CapSlot>& others = plan.file->others;
  const auto other = std::lower_bound(others.begin(), others.end(), index,
                                      [](const CapSlot& slot, std::size_t at) { return slot.line < at; });
  if (other == others.end() || other->line != index) return true;
  const std::string spliced = Spliced(line, edits);
  std::int64_t shift = 0;  // how far the edits before it move it
  for (const Edit& edit : edits) {
    if (edit.slot->offset < other->offset) shift += Growth(edit);
  }
  const ValueAt found = ExtractTagValue(spliced, kSpaceTags.open);
  return IsCapLine(spliced, kSpaceTags) && found.text == other->TextIn(*plan.lines) &&
         static_cast<std::int64_t>(found.offset) == ShiftedOffset(other->offset, shift);
}

// Writes the edited lines as the list is written, without holding them.
// With `changed`, each changed line is also kept there, for the state to take on once the
// file is written.
class SpliceWriter : public LineRewriter {
 public:
  SpliceWriter(const FilePlan& plan, LineEdits* changed) : lines_(plan), changed_(changed) {}
  std::optional<std::size_t> Next() override {
    edits_ = lines_.Next();
    if (edits_.empty()) return std::nullopt;
    return edits_.front().slot->line;
  }
  void Write(std::string_view line, ByteSink& sink) override {
    if (!changed_) {
      Splice(line, edits_, [&](std::string_view piece) { sink.Write(piece); });
      return;
    }
    const std::string spliced = Spliced(line, edits_);
    sink.Write(spliced);
    if (spliced != line) changed_->Add(edits_.front().slot->line, spliced);
  }

 private:
  EditedLines lines_;
  LineEdits* changed_;
  std::span<const Edit> edits_;
};

// The bytes a write of `plan` produces, hashed as they go, and with `changed` the changed
// lines; callable more than once (an in-place rewrite counts the bytes first).
struct PlanBytes {
  const FilePlan& plan;
  FileStamp& written;
  LineEdits* changed = nullptr;

  void operator()(ByteSink& sink) const {
    StampMaker stamp;
    sink.Observe(&stamp);
    if (changed) *changed = LineEdits();
    SpliceWriter writer(plan, changed);
    plan.lines->WriteTo(sink, writer);
    sink.Flush();
    sink.Observe(nullptr);
    written = stamp.Finish();
  }
};

// A save refused before anything is written.
Outcome Refusal(std::string_view message, std::string reason) {
  return {Outcome::Kind::kRefused, message, std::move(reason), {}};
}

// The data files in the order a save writes them, which is the order of a save's file plans.
enum class Written : std::size_t { kFactions, kExpansion, kConstants };
constexpr std::size_t kWrittenFiles = static_cast<std::size_t>(Written::kConstants) + 1;

// Each file's plan, nothing in it yet but the file and its lines, at its place in write order.
std::array<FilePlan, kWrittenFiles> FilesInWriteOrder(CapState& state) {
  std::array<FilePlan, kWrittenFiles> files;
  auto place = [&](Written which, DataFile& file, LineList& lines) {
    files[static_cast<std::size_t>(which)].file = &file;
    files[static_cast<std::size_t>(which)].lines = &lines;
  };
  place(Written::kFactions, state.FactionsFile, state.FactionsLines);
  place(Written::kExpansion, state.ExpansionFile, state.ExpansionLines);
  place(Written::kConstants, state.ConstantsFile, state.ConstantsLines);
  return files;
}

// Checks every edit of `plan` against its lines and finds whether the file changes; the
// refusal when values of a line would run into each other or the file would grow past what a
// load reads.
std::optional<Outcome> CheckFile(FilePlan& plan) {
  std::int64_t growth = 0;
  EditedLines lines(plan);
  for (std::span<const Edit> edits = lines.Next(); !edits.empty(); edits = lines.Next()) {
    const std::size_t index = edits.front().slot->line;
    const std::string_view line = plan.lines->Get(index);
    if (edits.size() > 1 && !ReadsBack(Spliced(line, edits), edits)) {
      return Refusal(kEnterIntegersMessage, reason::ValuesRunTogether(plan.file->real, index + 1));
    }
    if (!Changes(line, edits)) continue;
    if (!KeepsUntouchedOther(plan, index, line, edits)) {
      return Refusal(kEnterIntegersMessage, reason::ValuesRunTogether(plan.file->real, index + 1));
    }
    plan.changes = true;
    std::int64_t line_growth = 0;
    for (const Edit& edit : edits) line_growth += Growth(edit);
    plan.changed_bytes += static_cast<std::size_t>(static_cast<std::int64_t>(line.size()) + line_growth);
    growth += line_growth;
  }
  if (!plan.changes) return std::nullopt;
  // Every break becomes CR LF, one byte more at most for each line, and two for a last line
  // without one; only a file that near the limit is counted byte by byte.
  const std::int64_t bound = static_cast<std::int64_t>(plan.file->stamp.size) +
                             static_cast<std::int64_t>(plan.lines->Count()) + 1 + growth;
  if (bound <= static_cast<std::int64_t>(kMaxDataFileBytes)) return std::nullopt;
  FileStamp unused;
  if (detail::CountBytes(PlanBytes{plan, unused}) <= kMaxDataFileBytes) return std::nullopt;
  return Refusal(kSavingErrorMessage, reason::TooLargeToSave(plan.file->real));
}

struct SavePlan {
  std::array<std::string, 8> texts;
  std::array<FilePlan, kWrittenFiles> files;  // in write order

  FilePlan& operator[](Written file) { return files[static_cast<std::size_t>(file)]; }
};

// Fills `plan` with the fields' texts and every file's edits, checked; gives the refusal when
// the save must not go on. The edits point into `plan`, which therefore stays where it is.
std::optional<Outcome> PlanSave(CapState& state, CapFields& fields, OthersField others_rule, SavePlan& plan) {
  std::array<bool, 8> included{};
  for (CapField field : kAllCapFields) {
    const auto i = static_cast<std::size_t>(field);
    plan.texts[i] = fields.GetText(field);
    included[i] = fields.IsEnabled(field);
    // A disabled field is left out of the save: a cap the load did not find, or one a caller
    // chose not to change.
    if (included[i] && !IsIntegerText(plan.texts[i])) {
      return Refusal(kEnterIntegersMessage, reason::NotAnInteger(NamesOf(field).accessible_name));
    }
  }
  if (!state.Loaded) return Refusal(kLoadFirstMessage, reason::NotLoaded());

  plan.files = FilesInWriteOrder(state);
  auto text = [&](CapField field) { return &plan.texts[static_cast<std::size_t>(field)]; };
  // A cap the load did not find, or whose line is empty, has no place to go to.
  auto add = [&](FilePlan& file, CapSlot& slot, CapField field, const CapTags* tags) {
    if (slot.IsSet() && included[static_cast<std::size_t>(field)]) file.named.push_back({&slot, text(field), tags});
  };
  FilePlan& factions = plan[Written::kFactions];
  FilePlan& expansion = plan[Written::kExpansion];
  add(plan[Written::kConstants], state.PlanetSlot, CapField::kPlanetCap, &kPlanetTags);
  add(factions, state.EmpireSlot, CapField::kEmpireSpace, &kSpaceTags);
  add(factions, state.RebelSlot, CapField::kRebelSpace, &kSpaceTags);
  add(expansion, state.UnderworldSlot, CapField::kUnderworldSpace, &kSpaceTags);
  add(factions, state.EmpireGroundSlot, CapField::kEmpireGround, nullptr);
  add(factions, state.RebelGroundSlot, CapField::kRebelGround, nullptr);
  add(expansion, state.UnderworldGroundSlot, CapField::kUnderworldGround, nullptr);
  const std::string& others = *text(CapField::kOthersSpace);
  for (FilePlan& file : plan.files) {
    std::sort(file.named.begin(), file.named.end(), [](const Edit& a, const Edit& b) {
      return std::pair(a.slot->line, a.slot->offset) < std::pair(b.slot->line, b.slot->offset);
    });
    // Untouched, the field leaves each other faction its own value. A file whose others a save
    // stopped part-way already wrote is written again when the field no longer says that.
    const std::optional<std::string>& written = file.file->others_written;
    if (included[static_cast<std::size_t>(CapField::kOthersSpace)] &&
        (others_rule == OthersField::kWhenEnabled || others != state.OthersShown || (written && others != *written))) {
      file.others = &others;
    }
  }
  try {
    for (FilePlan& file : plan.files) {
      if (std::optional<Outcome> refusal = CheckFile(file)) return std::move(*refusal);
    }
  } catch (const std::exception& error) {
    // The recorded places no longer fit the lines; writing now could only corrupt them.
    return Refusal(kEnterIntegersMessage, ReasonOf(error));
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

// True when the write keeps the changed lines of `plan`'s file as it makes them. Not where they
// would take much memory beside the rest of the save (a mod of millions of short other-faction
// lines): those are made again once the file is written, when an in-place rewrite has let go of
// its copy of the old bytes.
bool KeepsChangedLines(const FilePlan& plan) {
  constexpr std::size_t kAlways = 1 << 20;
  return plan.changed_bytes <= std::max<std::size_t>(kAlways, plan.file->stamp.size / 8);
}

// After `plan`'s file was written: its lines (the `changed` ones the write kept, or made anew
// here), its caps' places and its stamp become what the file now holds. What may fail comes
// first, so a failure leaves the state as it was (and the next save's check finds the file
// changed).
void Advance(FilePlan& plan, const FileStamp& written, std::optional<LineEdits>& changed) {
  if (!changed) {
    changed.emplace();
    EditedLines lines(plan);
    for (std::span<const Edit> edits = lines.Next(); !edits.empty(); edits = lines.Next()) {
      const std::string_view line = plan.lines->Get(edits.front().slot->line);
      if (Changes(line, edits)) changed->Add(edits.front().slot->line, Spliced(line, edits));
    }
  }
  std::optional<std::string> others_written = plan.file->others_written;
  if (plan.others) others_written = *plan.others;
  plan.lines->ReplaceLines(std::move(*changed));

  EditedLines places(plan);
  for (std::span<const Edit> edits = places.Next(); !edits.empty(); edits = places.Next()) {
    std::int64_t shift = 0;  // how far earlier values moved this one
    for (const Edit& edit : edits) {
      const std::int64_t growth = Growth(edit);  // before the slot takes the new length
      edit.slot->offset = static_cast<std::uint32_t>(ShiftedOffset(edit.slot->offset, shift));
      edit.slot->length = static_cast<std::uint32_t>(edit.text->size());
      shift += growth;
    }
  }
  plan.file->stamp = written;
  plan.file->others_written = std::move(others_written);
}

}  // namespace

SavePreview PreviewSave(CapState& state, CapFields& fields, OthersField others) {
  SavePlan plan;
  if (std::optional<Outcome> refusal = PlanSave(state, fields, others, plan)) {
    fields.ShowMessage(MessageText(*refusal));
    return {std::move(*refusal), {}};
  }
  SavePreview preview{{Outcome::Kind::kPreviewed, {}, {}, {}}, {}};
  for (FilePlan& file : plan.files) {
    EditedLines lines(file);
    for (std::span<const Edit> edits = lines.Next(); !edits.empty(); edits = lines.Next()) {
      const std::size_t index = edits.front().slot->line;
      const std::string_view line = file.lines->Get(index);
      if (Changes(line, edits)) preview.changes.push_back({file.file->path, index, std::string(line), Spliced(line, edits)});
    }
  }
  return preview;
}

Outcome SaveCaps(CapState& state, CapFields& fields, OthersField others) {
  SavePlan plan;
  if (std::optional<Outcome> refusal = PlanSave(state, fields, others, plan)) {
    fields.ShowMessage(MessageText(*refusal));
    return std::move(*refusal);
  }

  // A file whose lines stay as they are is not written at all: its bytes, breaks, time and
  // links stay, and a save of another file can never put back an old copy of it.
  std::vector<std::filesystem::path> to_lock;
  for (const FilePlan& file : plan.files) {
    if (file.changes) to_lock.push_back(file.file->real);
  }
  // A save that writes nothing still waits for one that writes, so its check sees the files
  // whole.
  if (to_lock.empty()) {
    for (const FilePlan& file : plan.files) to_lock.push_back(file.file->real);
  }

  Outcome outcome{Outcome::Kind::kSaved, kSavedMessage, {}, {}};
  try {
    const SaveLock lock = LockForSave(to_lock);
    // Writing over another program's changes would lose them.
    for (const FilePlan& file : plan.files) {
      if (!Unchanged(*file.file)) {
        outcome = Refusal(kFilesChangedMessage, reason::ChangedByAnother(file.file->real));
        fields.ShowMessage(MessageText(outcome));
        return outcome;
      }
    }
    // What can be seen now stops the save before its first byte, naming every such file.
    std::vector<std::filesystem::path> to_write;
    for (const FilePlan& file : plan.files) {
      if (file.changes) to_write.push_back(file.file->real);
    }
    RefuseUnwritable(to_write);
    for (FilePlan& file : plan.files) {
      if (!file.changes) {
        // Its others hold the field's text already.
        if (file.others) file.file->others_written = *file.others;
        continue;
      }
      FileStamp written;
      std::optional<LineEdits> changed;
      if (KeepsChangedLines(file)) changed.emplace();
      // Written beside it and flushed, checked once more right before it takes the file's place.
      SafeReplaceFile(file.file->real, PlanBytes{file, written, changed ? &*changed : nullptr},
                      StillAsLastSeen(file.file->stamp));
      outcome.written.push_back(file.file->real);
      Advance(file, written, changed);
    }
  } catch (const std::exception& error) {
    const auto* caps_error = dynamic_cast<const CapsError*>(&error);
    const bool changed = caps_error && caps_error->kind() == CapsError::Kind::kChangedOnDisk;
    outcome.kind = outcome.written.empty() ? Outcome::Kind::kRefused : Outcome::Kind::kPartlySaved;
    outcome.message = changed ? kFilesChangedMessage : kSavingErrorMessage;
    outcome.reason = ReasonOf(error);
    if (!outcome.written.empty()) outcome.reason.append(" ").append(reason::AlreadySaved(outcome.written));
    if (!outcome.written.empty() && (plan[Written::kFactions].others || plan[Written::kExpansion].others)) {
      fields.SetNote(CapField::kOthersSpace, OthersNote(state));
    }
    fields.ShowMessage(MessageText(outcome));
    return outcome;
  }
  FilePlan& factions = plan[Written::kFactions];
  FilePlan& expansion = plan[Written::kExpansion];
  if (factions.others || expansion.others) {
    state.OthersShown = plan.texts[static_cast<std::size_t>(CapField::kOthersSpace)];
    // Set in every file that has others, they now agree; else count them again.
    const bool all = (factions.others || factions.file->others.empty()) &&
                     (expansion.others || expansion.file->others.empty());
    fields.SetNote(CapField::kOthersSpace, all ? std::string() : OthersNote(state));
  }
  fields.ShowMessage(MessageText(outcome));
  return outcome;
}

}  // namespace caps
