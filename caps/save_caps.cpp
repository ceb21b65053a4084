// The save as a transaction: every field checked, then every line it changes read back by the
// load's own rules, then the lock and the check for other programs' changes, then each file
// written and its lines and places taken on.
#include "caps/save_caps.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "caps/caps_error.h"
#include "caps/file_io.h"
#include "caps/line_list.h"
#include "caps/reasons.h"
#include "caps/text_rules.h"

namespace caps {

namespace {

bool IsGround(CapField field) {
  return field == CapField::kEmpireGround || field == CapField::kRebelGround || field == CapField::kUnderworldGround;
}

// The data file `k` in the order a save writes them: factions, expansion, constants.
constexpr std::size_t kFiles = 3;
DataFile& InWriteOrder(CapState& state, std::size_t k) {
  return k == 0 ? state.FactionsFile : k == 1 ? state.ExpansionFile : state.ConstantsFile;
}

// The file, in write order, that holds a named cap.
std::size_t FileOf(CapField field) {
  switch (field) {
    case CapField::kPlanetCap: return 2;
    case CapField::kUnderworldSpace:
    case CapField::kUnderworldGround: return 1;
    default: return 0;
  }
}

// A cap on a line the save changes: where it stands, which field shows it, and whether this save
// writes it.
struct PlannedCap {
  CapSlot slot;
  CapField field;
  bool written;
};

// What a save does to one file: the caps on each line it changes, every cap the state holds on
// such a line, written or not, in line order and on a line in offset order.
struct FilePlan {
  std::vector<PlannedCap> caps;
  bool others = false;            // the others field goes into each of its other factions' caps
  std::size_t changed_lines = 0;
  std::size_t changed_bytes = 0;  // of the lines it changes, as written
  bool changes() const { return !caps.empty(); }
};

struct SavePlan {
  std::array<std::string, 8> texts;
  std::array<FilePlan, kFiles> files;  // in write order

  const std::string& Text(CapField field) const { return texts[static_cast<std::size_t>(field)]; }
};

// Calls `visit(index, caps)` for each line of `caps` (in line order), with the caps on it.
template <typename Visit>
void ForEachLine(std::span<const PlannedCap> caps, Visit visit) {
  for (std::size_t at = 0, end = 0; at < caps.size(); at = end) {
    for (end = at + 1; end < caps.size() && caps[end].slot.line == caps[at].slot.line;) ++end;
    visit(caps[at].slot.line, caps.subspan(at, end - at));
  }
}

// Calls `put(piece)` for each piece of `line` with each written cap's text in place of its
// bytes, in order. Throws CapsError where two of them overlap.
template <typename Put>
void PutSpliced(std::string_view line, std::span<const PlannedCap> caps, const SavePlan& plan, Put put) {
  std::size_t from = 0;
  for (const PlannedCap& cap : caps) {
    const std::string& text = plan.Text(cap.field);
    if (!cap.written || line.substr(cap.slot.offset, cap.slot.length) == text) continue;
    if (cap.slot.offset < from) throw CapsError("two values of one line overlap");
    put(line.substr(from, cap.slot.offset - from));
    put(std::string_view(text));
    from = cap.slot.offset + cap.slot.length;
  }
  put(line.substr(from));
}

std::string Spliced(std::string_view line, std::span<const PlannedCap> caps, const SavePlan& plan) {
  std::string spliced;
  PutSpliced(line, caps, plan, [&](std::string_view piece) { spliced.append(piece); });
  return spliced;
}

const CapTags& TagsOf(std::size_t k) { return k == 2 ? kPlanetTags : kSpaceTags; }

// The first cap on the line that a load of `after` would not find as the save means it: a
// written cap with its new text, every other one with the text it has in `before`, and the line
// still opening, closing or holding a cap as before (so every later line reads as it did).
// nullopt when each reads back.
std::optional<CapField> Misread(std::string_view before, std::string_view after, std::span<const PlannedCap> caps,
                                const CapTags& tags, const SavePlan& plan) {
  const LineReading was = ReadLine(before, tags);
  const LineReading is = ReadLine(after, tags);
  if (!is.SameTags(was)) {
    // Tags lost: the cap after them, where the line has one.
    const auto tagged = std::find_if(caps.begin(), caps.end(), [](const PlannedCap& cap) { return !IsGround(cap.field); });
    return tagged != caps.end() ? tagged->field : caps.front().field;
  }
  for (const PlannedCap& cap : caps) {
    const std::string found = IsGround(cap.field) ? ExtractCountValue(after).text : is.cap.text;
    if (found != (cap.written ? plan.Text(cap.field) : std::string(before.substr(cap.slot.offset, cap.slot.length)))) return cap.field;
  }
  return std::nullopt;
}

// The bytes a write of `file` produces, and their stamp; callable more than once (an in-place
// rewrite counts the bytes first).
struct PlanBytes {
  const DataFile& file;
  const FilePlan& file_plan;
  const SavePlan& plan;
  FileStamp& written;

  void operator()(ByteSink& sink) const {
    StampMaker stamp;
    sink.Observe(&stamp);
    file.lines.WriteTo(sink, [&](const LineList::Rewrite& rewrite) {
      ForEachLine(file_plan.caps, [&](std::size_t index, std::span<const PlannedCap> caps) {
        rewrite(index, [&](std::string_view line, ByteSink& out) {
          PutSpliced(line, caps, plan, [&](std::string_view piece) { out.Write(piece); });
        });
      });
    });
    sink.Flush();
    sink.Observe(nullptr);
    written = stamp.Finish();
  }
};

// A save refused before anything is written.
Outcome Refusal(Outcome::Message message, std::string reason) {
  return {Outcome::Kind::kRefused, message, std::move(reason), {}};
}

// Every cap of file `k` on a line where this save writes one, in line and offset order; others
// and other lines are left out.
std::vector<PlannedCap> CapsOnWrittenLines(const CapState& state, std::size_t k, const DataFile& file,
                                           const std::array<bool, 8>& included, bool others) {
  const auto by_place = [](const PlannedCap& a, const PlannedCap& b) {
    return std::tie(a.slot.line, a.slot.offset) < std::tie(b.slot.line, b.slot.offset);
  };
  std::vector<PlannedCap> named;
  for (CapField field : kAllCapFields) {
    if (field == CapField::kOthersSpace || FileOf(field) != k) continue;
    // A cap the load did not find, or whose line is empty, has no place to go to.
    const CapSlot& slot = state.Slot(field);
    if (slot.IsSet()) named.push_back({slot, field, included[static_cast<std::size_t>(field)]});
  }
  std::sort(named.begin(), named.end(), by_place);
  std::vector<PlannedCap> caps;
  if (others) {
    caps.reserve(file.others.size() + named.size());
    for (const CapSlot& slot : file.others) caps.push_back({slot, CapField::kOthersSpace, true});
  } else {
    // Only those sharing a line with a named cap, in line order as the named are.
    for (const PlannedCap& cap : named) {
      const auto other = std::lower_bound(file.others.begin(), file.others.end(), cap.slot.line,
                                          [](const CapSlot& slot, std::uint32_t line) { return slot.line < line; });
      if (other != file.others.end() && other->line == cap.slot.line) caps.push_back({*other, CapField::kOthersSpace, false});
    }
  }
  const std::size_t middle = caps.size();
  caps.insert(caps.end(), named.begin(), named.end());
  std::inplace_merge(caps.begin(), caps.begin() + static_cast<std::ptrdiff_t>(middle), caps.end(), by_place);
  caps.erase(std::unique(caps.begin(), caps.end(), [](const PlannedCap& a, const PlannedCap& b) { return a.slot == b.slot; }),
             caps.end());
  return caps;
}

// Plans the save of file `k`: every line where it writes a cap read back by the load's rules,
// and those whose bytes change kept in the plan. The refusal when a load would find other caps
// there than the save means, or the file would grow past what a load reads.
std::optional<Outcome> PlanFile(const CapState& state, std::size_t k, const DataFile& file,
                                const std::array<bool, 8>& included, const CapFields& fields, SavePlan& plan) {
  FilePlan& file_plan = plan.files[k];
  std::vector<PlannedCap>& caps = file_plan.caps;
  caps = CapsOnWrittenLines(state, k, file, included, file_plan.others);
  std::int64_t growth = 0;
  std::size_t kept = 0;
  std::optional<Outcome> refusal;
  ForEachLine(caps, [&](std::size_t index, std::span<const PlannedCap> on_line) {
    if (refusal || std::none_of(on_line.begin(), on_line.end(), [](const PlannedCap& cap) { return cap.written; })) {
      return;
    }
    const std::string_view before = file.lines.Get(index);
    std::optional<CapField> misread;
    std::string after;
    try {
      after = Spliced(before, on_line, plan);
      misread = Misread(before, after, on_line, TagsOf(k), plan);
    } catch (const CapsError&) {
      misread = on_line.front().field;
    }
    if (misread) {
      refusal = Refusal(Outcome::Message::kEnterIntegers,
                        reason::ValuesRunTogether(file.real, index + 1, fields.NameOf(*misread)));
      return;
    }
    if (after == before) return;
    growth += static_cast<std::int64_t>(after.size()) - static_cast<std::int64_t>(before.size());
    ++file_plan.changed_lines;
    file_plan.changed_bytes += after.size();
    // Kept where it is read from or before it, so the walk reads each line's caps as they were.
    const auto to = caps.begin() + static_cast<std::ptrdiff_t>(kept);
    kept = static_cast<std::size_t>(std::move(on_line.begin(), on_line.end(), to) - caps.begin());
  });
  caps.resize(kept);
  caps.shrink_to_fit();
  if (refusal || !file_plan.changes()) return refusal;
  // Every break becomes CR LF, one byte more at most for each line, and two for a last line
  // without one; only a file that near the limit is counted byte by byte.
  const std::int64_t bound = static_cast<std::int64_t>(file.stamp.size) +
                             static_cast<std::int64_t>(file.lines.Count()) + 1 + growth;
  if (bound <= static_cast<std::int64_t>(kMaxDataFileBytes)) return std::nullopt;
  FileStamp unused;
  if (CountBytes(PlanBytes{file, file_plan, plan, unused}) <= kMaxDataFileBytes) return std::nullopt;
  return Refusal(Outcome::Message::kSavingError, reason::TooLargeToSave(file.real));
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

  const bool others_included = included[static_cast<std::size_t>(CapField::kOthersSpace)];
  try {
    for (std::size_t k = 0; k < kFiles; ++k) {
      const DataFile& file = InWriteOrder(state, k);
      plan.files[k].others = others_included && WritesOthers(file, plan.Text(CapField::kOthersSpace), others_rule);
      if (std::optional<Outcome> refusal = PlanFile(state, k, file, included, fields, plan)) return std::move(*refusal);
    }
  } catch (const std::exception& error) {
    // Unforeseen (memory, say); nothing was written.
    return Refusal(Outcome::Message::kSavingError, ReasonOf(error));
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

// After file `k` was written: its lines become the lines written, spliced again from the lines
// as they were, and each cap on a changed line takes the place the load's reading of that line
// finds there.
void TakeWritten(CapState& state, std::size_t k, const SavePlan& plan) {
  DataFile& file = InWriteOrder(state, k);
  const FilePlan& file_plan = plan.files[k];
  LineEdits changed;
  // Made in place, each changed line is held once.
  changed.Reserve(file_plan.changed_lines, file_plan.changed_bytes);
  auto other = file.others.begin();
  ForEachLine(file_plan.caps, [&](std::size_t index, std::span<const PlannedCap> caps) {
    changed.AddMade(index, [&](std::string& texts) {
      PutSpliced(file.lines.Get(index), caps, plan, [&](std::string_view piece) { texts.append(piece); });
    });
    const std::string_view line = changed[changed.size() - 1].second;
    const ValueAt cap = ReadLine(line, TagsOf(k)).cap;
    const bool ground = std::any_of(caps.begin(), caps.end(), [](const PlannedCap& on) { return IsGround(on.field); });
    const ValueAt value = ground ? ExtractCountValue(line) : ValueAt{};
    for (const PlannedCap& on : caps) {
      const ValueAt& found = IsGround(on.field) ? value : cap;
      const CapSlot place{static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(found.offset),
                          static_cast<std::uint32_t>(found.text.size())};
      if (on.field != CapField::kOthersSpace) {
        state.Slot(on.field) = place;
        continue;
      }
      // The others are in line order, as the plan is.
      other = std::lower_bound(other, file.others.end(), index,
                               [](const CapSlot& slot, std::size_t at) { return slot.line < at; });
      if (other == file.others.end() || other->line != index) throw CapsError("an other faction's cap went missing");
      *other = place;
    }
  });
  file.lines.ReplaceLines(std::move(changed));
}

// After files were written: the state holds what a load of them finds, and the others field's
// note tells of the others as they now are. Should that fail (memory), the state is left not
// loaded, so the next save asks for a load first.
void TakeWrittenFiles(CapState& state, CapFields& fields, const SavePlan& plan, const std::vector<std::size_t>& written) {
  bool others = false;
  try {
    for (const std::size_t k : written) {
      TakeWritten(state, k, plan);
      others = others || plan.files[k].others;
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
  for (std::size_t k = 0; k < kFiles; ++k) {
    const DataFile& file = InWriteOrder(state, k);
    ForEachLine(plan.files[k].caps, [&](std::size_t index, std::span<const PlannedCap> caps) {
      const std::string_view line = file.lines.Get(index);
      preview.changes.push_back({file.path, index, std::string(line), Spliced(line, caps, plan)});
    });
  }
  return preview;
}

Outcome SaveCaps(CapState& state, CapFields& fields, OthersField others) {
  SavePlan plan;
  if (std::optional<Outcome> refusal = PlanSave(state, fields, others, plan)) return std::move(*refusal);

  // A file whose lines stay as they are is not written at all: its bytes, breaks, time and
  // links stay, and a save of another file can never put back an old copy of it.
  std::vector<std::filesystem::path> to_write;
  for (std::size_t k = 0; k < kFiles; ++k) {
    if (plan.files[k].changes()) to_write.push_back(InWriteOrder(state, k).real);
  }
  // A save that writes nothing still waits for one that writes, so its check sees the files
  // whole.
  std::vector<std::filesystem::path> loaded;
  for (std::size_t k = 0; k < kFiles; ++k) loaded.push_back(InWriteOrder(state, k).real);
  std::vector<std::filesystem::path> to_lock = to_write.empty() ? loaded : to_write;

  Outcome outcome{Outcome::Kind::kSaved, Outcome::Message::kSaved, {}, {}};
  std::vector<std::size_t> written;
  try {
    const SaveLock lock = LockForSave(to_lock);
    // Writing over another program's changes would lose them.
    for (std::size_t k = 0; k < kFiles; ++k) {
      if (!Unchanged(InWriteOrder(state, k))) {
        return Refusal(Outcome::Message::kFilesChanged, reason::ChangedByAnother(InWriteOrder(state, k).real));
      }
    }
    // What can be seen now stops the save before its first byte, naming every such file.
    RefuseUnwritable(to_write);
    for (std::size_t k = 0; k < kFiles; ++k) {
      DataFile& file = InWriteOrder(state, k);
      if (plan.files[k].changes()) {
        FileStamp stamp;
        // Written beside it and flushed, checked once more right before it takes the file's place.
        SafeReplaceFile(file.real, PlanBytes{file, plan.files[k], plan, stamp}, StillAsLastSeen(file.stamp), lock,
                        loaded);
        outcome.written.push_back(file.real);
        written.push_back(k);
        file.stamp = stamp;
      }
      if (plan.files[k].others) file.others_field = plan.Text(CapField::kOthersSpace);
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
