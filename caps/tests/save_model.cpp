// The model: its own line split, its own search for caps and its own splice, written plainly from
// the rules a mod maker reads, so a fault in the program's scans or places shows as a difference.
#include "caps/tests/save_model.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <random>
#include <sstream>
#include <string_view>
#include <tuple>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "caps/cap_state.h"
#include "caps/call_table.h"
#include "caps/load_caps.h"
#include "caps/memory_fields.h"
#include "caps/save_caps.h"
#include "caps/tests/line_list_support.h"
#include "caps/tests/test_support.h"

namespace caps::testing {

namespace {

namespace fs = std::filesystem;

// These index kNames, the three byte strings, the split files and writes_others alike, and
// Cap::file holds one of them.
constexpr std::size_t kConstants = 0, kFactions = 1, kExpansion = 2;
const char* const kNames[] = {"gameconstants.xml", "Factions.xml", "Expansion_factions.xml"};
// The order a save writes the files in.
constexpr std::array<std::size_t, 3> kWriteOrder = {kFactions, kExpansion, kConstants};

// IsInteger accepts all of these, among them both ends of the signed decimal range and the top of
// the hex range, "$ffffffff".
const char* const kIntegers[] = {"0",   "7",     "15",   "-3",    "+12",        " 20",          "  9",
                                 "007", "$1F",   "0x2a", "X10",   "2147483647", "-2147483648", "123456",
                                 "1",   "00000", "-0",   "+0x7f", "$ffffffff",  "4"};

// Makes the writes of a save fail from the file after the first `files_written` it wrote: a
// disk error on that file's first write, or a disk that is full from there on. The one place
// the model reaches into the call table.
class FailingWrites : public testing::CallHook {
 public:
  // left_ counts the files still to be let through. At 0 the very first write fails.
  FailingWrites(int files_written, bool disk_full) : left_(files_written), disk_full_(disk_full) {}
  // The flush is counted before the write is judged. With files_written 1, the first file's writes
  // pass, its flush brings left_ to 0, and the next write gets the error.
  int Before(const calls::Entry& call) override {
    // A file's bytes are on the disk at the first flush after its writes.
    if (testing::Is(call, testing::kFlushCall) && wrote_ && left_ > 0) --left_;
    // Stays set from a write to the next flush, so a second flush with no write between them
    // doesn't count as another file.
    wrote_ = testing::Is(call, testing::kWriteCall) || (wrote_ && !testing::Is(call, testing::kFlushCall));
    if (!testing::Is(call, testing::kWriteCall) || left_ > 0 || failed_) return 0;
    // A disk error strikes one write and then the calls go through again. A full disk leaves
    // failed_ false, so later writes fail too.
    failed_ = !disk_full_;
#ifdef _WIN32
    return disk_full_ ? ERROR_DISK_FULL : ERROR_IO_DEVICE;
#else
    return disk_full_ ? ENOSPC : EIO;
#endif
  }

 private:
  int left_;
  bool disk_full_;
  bool wrote_ = false;
  bool failed_ = false;
};

// CR LF, a lone CR and a lone LF each end one line. "a\r\n\r\nb" gives "a", "" and "b", while
// "a\n" gives just "a".
std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    // Takes the LF of a CR LF along with its CR, or the pair would add an empty line and shift the
    // line numbers after it.
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    lines.push_back(line);
    line.clear();
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The last line gets a break too, so a file that is rewritten has CR LF throughout, whatever
// breaks it had before.
std::string JoinCrLf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

bool Has(const std::string& line, const char* text) { return line.find(text) != std::string::npos; }

// A cap as the model finds it.
struct Cap {
  std::size_t file = 0;
  std::size_t line = 0;
  // Offset in bytes within the line. It holds only until something to its left on that line
  // changes length.
  std::size_t offset = 0;
  // The value as it stands, with leading blanks kept and trailing ones dropped.
  std::string text;
  bool operator==(const Cap&) const = default;
};

// Drops trailing spaces and tabs but never goes below begin, so a value of blanks alone comes out
// empty.
std::size_t TrimmedEnd(const std::string& line, std::size_t begin, std::size_t end) {
  while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  return end;
}

// The line must hold the opening tag, as Find checks before calling. For
// "<Space_Tactical_Unit_Cap>20 </Space_Tactical_Unit_Cap>" the tag is 25 bytes long, so the value
// begins at 25, ends at 27 after trimming and reads "20".
Cap TagCap(std::size_t file, std::size_t index, const std::string& line, const std::string& open) {
  const std::size_t begin = line.find(open) + open.size();
  const std::size_t end = TrimmedEnd(line, begin, std::min(line.find('<', begin), line.size()));
  return {file, index, begin, line.substr(begin, end - begin)};
}

// The value runs from the first comma to the second, or to the end of the line if there is none.
// In "\t\t3, 20," it begins at 4 and reads " 20". A line without a comma is a value from its
// start.
Cap CountCap(std::size_t file, std::size_t index, const std::string& line) {
  const std::size_t comma = line.find(',');
  const std::size_t begin = comma == std::string::npos ? 0 : comma + 1;
  const std::size_t end = TrimmedEnd(line, begin, std::min(line.find(',', begin), line.size()));
  return {file, index, begin, line.substr(begin, end - begin)};
}

// Everything a load finds, by field in check order; a blank third block value is no cap.
struct Found {
  std::array<std::optional<Cap>, 8> named;  // kOthersSpace stays empty: see others
  // In file order with Factions before Expansion, which ShownOthers and the pairwise comparison in
  // Saved rely on.
  std::vector<Cap> others;
  bool operator==(const Found&) const = default;
};

// Gives nullopt, a refused load, when a ground block has fewer than three lines or when no space
// cap is left over as one of the others. A missing planet cap or named space cap is no refusal.
std::optional<Found> Find(const std::array<std::vector<std::string>, 3>& files) {
  const std::string space_open = "<Space_Tactical_Unit_Cap>", space_close = "</Space_Tactical_Unit_Cap>";
  const std::string planet_open = "<Max_Ground_Forces_On_Planet>", planet_close = "</Max_Ground_Forces_On_Planet>";
  Found found;
  auto set = [&](CapField field, std::optional<Cap> cap) { found.named[static_cast<std::size_t>(field)] = cap; };
  const auto& constants = files[kConstants];
  for (std::size_t i = 0; i < constants.size(); ++i) {
    // Both tags must be on the one line, and the first such line wins.
    if (Has(constants[i], planet_open.c_str()) && Has(constants[i], planet_close.c_str())) {
      set(CapField::kPlanetCap, TagCap(kConstants, i, constants[i], planet_open));
      break;
    }
  }
  for (std::size_t file : {kFactions, kExpansion}) {
    // Space caps get their owner by order alone: the first in Factions is the rebel one, the
    // second the empire one, and the first in Expansion the underworld one. The rest are others.
    // If one is missing, those after it move up.
    const std::vector<CapField> named = file == kFactions ? std::vector{CapField::kRebelSpace, CapField::kEmpireSpace}
                                                          : std::vector{CapField::kUnderworldSpace};
    std::vector<std::vector<Cap>> values(file == kFactions ? 2 : 1);
    std::size_t caps = 0, closed = 0;
    bool in_block = false;
    for (std::size_t i = 0; i < files[file].size(); ++i) {
      const std::string& line = files[file][i];
      // Tested inside blocks as well, so one line can yield both a space cap and a count value.
      if (Has(line, space_open.c_str()) && Has(line, space_close.c_str())) {
        const Cap cap = TagCap(file, i, line, space_open);
        if (caps < named.size()) set(named[caps], cap);
        else found.others.push_back(cap);
        ++caps;
      }
      // The closing tag is handled before the value is taken and the opening tag after it, so
      // neither tag line counts as a value line.
      if (Has(line, "</Land_Skirmish_Unit_Cap_By_Player_Count>")) {
        in_block = false;
        ++closed;
      }
      // In Factions the number of blocks closed so far picks the list: 0 for rebel, 1 for empire,
      // and lines of later blocks are passed over. In Expansion everything goes into one list.
      if (in_block && (file == kExpansion || closed < 2)) values[file == kExpansion ? 0 : closed].push_back(CountCap(file, i, line));
      if (Has(line, "<Land_Skirmish_Unit_Cap_By_Player_Count>")) in_block = true;
    }
    const std::vector<CapField> ground = file == kFactions ? std::vector{CapField::kRebelGround, CapField::kEmpireGround}
                                                           : std::vector{CapField::kUnderworldGround};
    for (std::size_t k = 0; k < ground.size(); ++k) {
      // The third value line, index 2, holds the ground cap. A blank one still counts towards the
      // three, but sets no cap.
      if (values[k].size() < 3) return std::nullopt;
      const std::string& line = files[file][values[k][2].line];
      if (line.find_first_not_of(" \t") != std::string::npos) set(ground[k], values[k][2]);
    }
  }
  if (found.others.empty()) return std::nullopt;
  return found;
}

// Takes leading spaces (no tabs), one sign, one hex prefix and then at least one digit up to the
// end. Hex may reach 0xFFFFFFFF with either sign; decimal stops at 2147483647, or 2147483648 after
// a minus.
bool IsInteger(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (text.starts_with(prefix)) {
      base = 16;
      text.remove_prefix(prefix.size());
      break;
    }
  }
  if (text.empty()) return false;
  unsigned long long value = 0;
  for (char c : text) {
    const std::string digits = "0123456789abcdef";
    // Setting bit 0x20 turns 'A' to 'F' into lower case. Bytes below 'A' are left alone, since a
    // control byte such as 0x11 would otherwise become '1'.
    const std::size_t digit = digits.find(static_cast<char>(c | (c >= 'A' ? 0x20 : 0)));
    if (digit == std::string::npos || digit >= base) return false;
    value = value * base + digit;
    // Checked after each digit, so value stays small enough that the next multiplication can't
    // overflow, however long the text is.
    if (value > (base == 16 ? 0xFFFFFFFFull : negative ? 2147483648ull : 2147483647ull)) return false;
  }
  return true;
}

// A random mod in an odd layout, with every cap a load needs.
struct Maker {
  // The layout, the typed values and the failures all draw from this one engine, so the seed
  // settles the run. Adding or moving a draw changes what an old seed produces.
  std::mt19937_64 random;

  bool Chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; }
  // Options are equally likely, so a text repeated in a list is drawn more often: three "" among
  // five blanks make 60 percent.
  template <typename T, std::size_t N>
  const T& Pick(const T (&options)[N]) {
    return options[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
  }
  // Mostly integers of every form and size, now and then just past a bound.
  std::string Integer() {
    if (Chance(30)) return Pick(kIntegers);
    const char* const blanks[] = {"", "", "", " ", "  "};
    const char* const signs[] = {"", "", "", "+", "-"};
    std::string text = std::string(Pick(blanks)) + Pick(signs);
    const int bits = std::uniform_int_distribution<int>(1, 32)(random);
    // Drawing the number of bits first makes short numbers as common as long ones. Three bits give
    // 0 to 7; 32 bits can pass the decimal bound, which makes a text that IsInteger rejects.
    std::uint64_t value = std::uniform_int_distribution<std::uint64_t>(0, (std::uint64_t{1} << bits) - 1)(random);
    // Gives 2147483647 to 2147483649, around the decimal bound: the middle one is an integer only
    // with a minus or in hex, the last only in hex.
    if (Chance(3)) value = (std::uint64_t{1} << 31) - 1 + std::uniform_int_distribution<std::uint64_t>(0, 2)(random);
    // Gives 4294967295, which fits only in hex, or 4294967296, which fits in neither form.
    if (Chance(2)) value = (std::uint64_t{1} << 32) - 1 + std::uniform_int_distribution<std::uint64_t>(0, 1)(random);
    // The zeros go before any prefix. "00" and "7" make a good "007", but "00" and "x1F" make
    // "00x1F", which is no integer.
    if (Chance(10)) text += std::string(std::uniform_int_distribution<std::size_t>(1, 3)(random), '0');
    if (Chance(70)) return text + std::to_string(value);
    const char* const prefixes[] = {"$", "x", "X", "0x", "0X"};
    std::ostringstream hex;
    hex << (Chance(50) ? std::uppercase : std::nouppercase) << std::hex << value;
    return text + Pick(prefixes) + hex.str();
  }
  std::string Cap() {
    const char* const around[] = {"", " ", "\t"};
    return std::string(Pick(around)) + "<Space_Tactical_Unit_Cap>" + Integer() + "</Space_Tactical_Unit_Cap>";
  }
  // The byte \xE9 is not ASCII and is not valid UTF-8 here, so the files have to be carried over
  // byte for byte.
  std::string Tail() {
    const char* const tails[] = {"", "", "  ", "\t", " <!-- caf\xE9 -->", " <Other_Tag>x</Other_Tag>"};
    return Pick(tails);
  }
  std::string ValueLine(std::size_t n) {
    const char* const gaps[] = {" ", "", "    ", "\t"};
    std::string line = "\t\t" + std::to_string(n) + "," + Pick(gaps) + Integer();
    // Without this comma the value runs to the end of the line and takes in any cap appended next,
    // which gives Saved its overlapping values.
    if (Chance(85)) line += ",";
    if (Chance(20)) line += Cap() + Tail();
    else if (Chance(15)) line += Tail();
    // A cap in front of the count has no comma, so CountCap still finds the right one. A new cap
    // of another length then shifts the count value's place.
    if (Chance(8)) line = Cap() + Tail() + line;
    return line;
  }
  void Block(std::vector<std::string>& lines) {
    lines.push_back("\t<Land_Skirmish_Unit_Cap_By_Player_Count>");
    // Never below three, since Find refuses a shorter block.
    const int values = std::uniform_int_distribution<int>(3, 5)(random);
    for (int n = 1; n <= values; ++n) {
      if (n == 3 && Chance(5)) lines.push_back(Chance(50) ? "" : " \t ");
      else lines.push_back(ValueLine(static_cast<std::size_t>(n)));
    }
    lines.push_back("\t</Land_Skirmish_Unit_Cap_By_Player_Count>");
  }
  std::string Join(const std::vector<std::string>& lines) {
    const char* const breaks[] = {"\r\n", "\r\n", "\n", "\r"};
    std::string bytes;
    std::string last = "\r\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string brk = Pick(breaks);
      // A lone CR before an empty line ending in LF would read as one CR LF.
      if (last == "\r" && lines[i].empty() && brk == "\n") brk = "\r\n";
      // Some files end without a break on their last line.
      if (i + 1 == lines.size() && Chance(30)) brk.clear();
      // An empty last line without a break is no line.
      if (brk.empty() && lines[i].empty()) brk = "\r\n";
      bytes += lines[i] + brk;
      last = brk;
    }
    return bytes;
  }
  std::array<std::string, 3> Mod() {
    std::vector<std::string> constants = {"<?xml version=\"1.0\"?>", "<Constants>", "\t<!-- r\xE9glages -->"};
    if (Chance(90)) {
      constants.push_back("\t<Max_Ground_Forces_On_Planet>" + Integer() + "</Max_Ground_Forces_On_Planet>" + Tail());
    }
    constants.push_back("</Constants>");
    std::vector<std::string> factions = {"<?xml version=\"1.0\"?>", "<Factions>"};
    // When this cap is left out, the next space cap in the file, perhaps one inside a block, takes
    // the rebel place.
    if (Chance(90)) factions.push_back("\t" + Cap() + Tail());
    Block(factions);
    if (Chance(90)) factions.push_back("\t" + Cap());
    Block(factions);
    for (int n = std::uniform_int_distribution<int>(0, 3)(random); n > 0; --n) factions.push_back("\t" + Cap() + Tail());
    // The values of a third block are no ground caps, but space caps on its lines still count as
    // others.
    if (Chance(20)) Block(factions);
    factions.push_back("</Factions>");
    std::vector<std::string> expansion = {"<?xml version=\"1.0\"?>", "<Factions>"};
    if (Chance(85)) expansion.push_back(Cap());
    Block(expansion);
    // If the cap before the block was left out, the first one here may become the underworld cap.
    // With no other left in either file, the mod is one to be refused.
    for (int n = std::uniform_int_distribution<int>(1, 3)(random); n > 0; --n) expansion.push_back(Cap() + Tail());
    expansion.push_back("</Factions>");
    return {Join(constants), Join(factions), Join(expansion)};
  }
};

// What a save of `typed` should write, by the model: the new bytes of each file it changes, or
// nullopt for a refusal (a field no integer, values a load would read otherwise).
std::optional<std::array<std::optional<std::string>, 3>> Saved(const std::array<std::string, 3>& bytes,
                                                               const Found& found, const MemoryFields& fields,
                                                               const std::array<bool, 3>& writes_others) {
  for (CapField field : kAllCapFields) {
    // Any enabled field with a bad text refuses the whole save, even a field that would write
    // nothing. Disabled fields are not looked at.
    if (fields.IsEnabled(field) && !IsInteger(fields.GetText(field))) return std::nullopt;
  }
  struct Put {
    Cap cap;
    std::string text;
  };
  // The places are those in the files before the save, so the splices below must not disturb a
  // place still to be used.
  std::vector<Put> puts;
  for (CapField field : kAllCapFields) {
    const auto& cap = found.named[static_cast<std::size_t>(field)];
    if (cap && fields.IsEnabled(field)) puts.push_back({*cap, fields.GetText(field)});
  }
  for (const Cap& other : found.others) {
    if (writes_others[other.file]) puts.push_back({other, fields.GetText(CapField::kOthersSpace)});
  }
  std::array<std::vector<std::string>, 3> lines;
  for (std::size_t f = 0; f < 3; ++f) lines[f] = SplitLines(bytes[f]);
  std::array<std::vector<std::string>, 3> after = lines;
  // Right to left on each line, so the places of those before still hold.
  std::sort(puts.begin(), puts.end(), [](const Put& a, const Put& b) {
    // The offsets are swapped between the two sides, which sorts files and lines upwards but
    // offsets within a line downwards.
    return std::tie(a.cap.file, a.cap.line, b.cap.offset) < std::tie(b.cap.file, b.cap.line, a.cap.offset);
  });
  for (std::size_t i = 0; i < puts.size(); ++i) {
    const Cap& cap = puts[i].cap;
    if (cap.text == puts[i].text) continue;
    std::string& line = after[cap.file][cap.line];
    // The put before this one is its right-hand neighbour. In
    // "\t\t3,7<Space_Tactical_Unit_Cap>5</Space_Tactical_Unit_Cap>" the count value starts at 4
    // and covers the cap at 30, so changing both would overwrite the new cap. If the neighbour is
    // unchanged, the search below decides.
    if (i > 0 && puts[i - 1].cap.file == cap.file && puts[i - 1].cap.line == cap.line &&
        cap.offset + cap.text.size() > puts[i - 1].cap.offset && puts[i - 1].cap.text != puts[i - 1].text) {
      return std::nullopt;  // overlapping values
    }
    line.replace(cap.offset, cap.text.size(), puts[i].text);
  }
  // What a load of that finds must be every cap as meant, on the same lines.
  const std::optional<Found> again = Find(after);
  if (!again || again->others.size() != found.others.size()) return std::nullopt;
  for (std::size_t k = 0; k < found.others.size(); ++k) {
    const Cap& was = found.others[k];
    const Cap& is = again->others[k];
    if (is.file != was.file || is.line != was.line ||
        is.text != (writes_others[was.file] ? fields.GetText(CapField::kOthersSpace) : was.text)) {
      return std::nullopt;
    }
  }
  for (CapField field : kAllCapFields) {
    const auto& was = found.named[static_cast<std::size_t>(field)];
    const auto& is = again->named[static_cast<std::size_t>(field)];
    // A splice can wipe out a tag or change which cap comes first, so a cap that vanishes or newly
    // appears refuses the save.
    if (was.has_value() != is.has_value()) return std::nullopt;
    if (was && (is->file != was->file || is->line != was->line ||
                is->text != (fields.IsEnabled(field) ? fields.GetText(field) : was->text))) {
      return std::nullopt;
    }
  }
  std::array<std::optional<std::string>, 3> written;
  for (std::size_t f = 0; f < 3; ++f) {
    // A file whose lines are unchanged stays nullopt and keeps its own breaks. All three being
    // nullopt is a save with nothing to write, not a refusal.
    if (after[f] != lines[f]) written[f] = JoinCrLf(after[f]);
  }
  return written;
}

// Find never returns an empty list of others, so front() is there. It comes from Expansion only
// when Factions has none.
std::string ShownOthers(const Found& found) { return found.others.front().text; }

}  // namespace

// Returns an empty string when program and model agree, else what differed. The folder is deleted
// with all it holds before the mod is written, so it must be one kept for this test.
std::string RunSaveModel(std::uint64_t seed, const fs::path& folder) {
  std::ostringstream failure;
  Maker maker{std::mt19937_64(seed)};
  std::array<std::string, 3> bytes = maker.Mod();
  fs::remove_all(folder);
  const fs::path xml = folder / "data" / "xml";
  fs::create_directories(xml);
  for (std::size_t f = 0; f < 3; ++f) WriteBytes(xml / kNames[f], bytes[f]);
  // Reads bytes as they are at the time of the call, so bytes must be brought up to date with the
  // disk first.
  auto model_find = [&]() {
    std::array<std::vector<std::string>, 3> lines;
    for (std::size_t f = 0; f < 3; ++f) lines[f] = SplitLines(bytes[f]);
    return Find(lines);
  };
  std::optional<Found> found = model_find();
  CapState state;
  MemoryFields fields;
  const Outcome loaded = LoadCaps(state, fields, folder);
  // When both refuse the mod, the run ends as a success, as there is nothing to save.
  if (!found) return state.Loaded ? "loaded a mod the model refuses" : "";
  if (!state.Loaded) return "refused a mod the model loads: " + loaded.reason;
  // Each file's others take the field's text when it differs from what was last shown or written there.
  std::array<std::string, 3> others_field;
  others_field.fill(ShownOthers(*found));

  // Compares a fresh load with found and with state, so found must be renewed after a save before
  // this is called.
  auto check_fields_of_a_load = [&](const char* when) {
    CapState again;
    MemoryFields shown;
    const Outcome reloaded = LoadCaps(again, shown, folder);
    if (!again.Loaded) {
      failure << (failure.str().empty() ? "" : "; ") << when << ": a load of the files fails: " << reloaded.reason;
      return;
    }
    for (CapField field : kAllCapFields) {
      const auto& cap = found->named[static_cast<std::size_t>(field)];
      // The others may differ among themselves; the field shows the first of them.
      const std::string expected = field == CapField::kOthersSpace ? ShownOthers(*found) : cap ? cap->text : "";
      const bool enabled = field == CapField::kOthersSpace || cap.has_value();
      if (shown.GetText(field) != expected || shown.IsEnabled(field) != enabled) {
        failure << (failure.str().empty() ? "" : "; ") << when << ": a load shows " << NamesOf(field).name << " as '" << shown.GetText(field)
                << "', the model '" << expected << "'";
      }
    }
    // The state is what a load finds: every place, every line.
    if (state.Loaded &&
        (again.PlanetSlot != state.PlanetSlot || again.EmpireSlot != state.EmpireSlot ||
         again.RebelSlot != state.RebelSlot || again.UnderworldSlot != state.UnderworldSlot ||
         again.EmpireGroundSlot != state.EmpireGroundSlot || again.RebelGroundSlot != state.RebelGroundSlot ||
         again.UnderworldGroundSlot != state.UnderworldGroundSlot || again.FactionsFile.others != state.FactionsFile.others ||
         again.ExpansionFile.others != state.ExpansionFile.others || !(again.ConstantsFile.lines == state.ConstantsFile.lines) ||
         !(again.FactionsFile.lines == state.FactionsFile.lines) || !(again.ExpansionFile.lines == state.ExpansionFile.lines))) {
      failure << (failure.str().empty() ? "" : "; ") << when << ": the state differs from a fresh load";
    }
  };
  check_fields_of_a_load("after the load");

  // The saves share one state and one set of fields, so a wrong place left by one save shows up in
  // the next.
  const int saves = std::uniform_int_distribution<int>(1, 5)(maker.random);
  for (int step = 0; step < saves && failure.str().empty(); ++step) {
    const std::string when = "save " + std::to_string(step + 1);
    // Type into some fields: new values, a value back, or the others field.
    for (CapField field : kAllCapFields) {
      if (maker.Chance(35)) fields[field] = maker.Integer();
    }
    // "12a" is no integer. It stays in the field until something else is typed or put back, so
    // later saves may be refused as well.
    if (maker.Chance(3)) fields[CapField::kEmpireSpace] = "12a";
    // The window's others rule or the command line's.
    const OthersField rule = maker.Chance(50) ? OthersField::kWhenChanged : OthersField::kWhenEnabled;
    std::array<bool, 3> writes_others{};
    for (std::size_t f : {kFactions, kExpansion}) {
      // Kept per file because a save can fail between the two: Factions may already have the new
      // value while Expansion is still due for it.
      writes_others[f] = rule == OthersField::kWhenEnabled || fields[CapField::kOthersSpace] != others_field[f];
    }
    // Worked out before SaveCaps runs, from the bytes and places the files have now.
    const auto expected = Saved(bytes, *found, fields, writes_others);
    // Now and then the writes fail from one of the files the save writes on (a disk error, or
    // a disk that fills up): those written before it stay saved.
    std::vector<std::size_t> to_write;
    for (std::size_t f : kWriteOrder) {
      if (expected && (*expected)[f]) to_write.push_back(f);
    }
    // The index is also the number of files written before the failure, so it can be handed to
    // FailingWrites as it is.
    std::optional<std::size_t> failing;  // in to_write
    if (!to_write.empty() && maker.Chance(25)) {
      failing = std::uniform_int_distribution<std::size_t>(0, to_write.size() - 1)(maker.random);
    }
    Outcome outcome;
    if (failing) {
      // The hook lives in this block alone, so the loads and later saves run without it.
      const FailingWrites writes(static_cast<int>(*failing), maker.Chance(50));
      outcome = SaveCaps(state, fields, rule);
    } else {
      outcome = SaveCaps(state, fields, rule);
    }

    // Both stay all false after a refusal, so the checks below then demand unchanged files and
    // none named as written.
    std::array<bool, 3> now_new{};
    std::array<bool, 3> passed{};  // the files the save went past, written or left as they were
    if (!expected) {
      if (outcome.kind != Outcome::Kind::kRefused) failure << (failure.str().empty() ? "" : "; ") << when << ": saved what the model refuses";
    } else {
      // A failure on the first file leaves nothing written and counts as a refusal. On a later
      // one, the files before it stay saved.
      const Outcome::Kind kind = !failing ? Outcome::Kind::kSaved
                                 : *failing == 0 ? Outcome::Kind::kRefused : Outcome::Kind::kPartlySaved;
      if (outcome.kind != kind) {
        failure << (failure.str().empty() ? "" : "; ") << when << ": " << ::testing::PrintToString(outcome.kind)
                << " where the model has " << ::testing::PrintToString(kind) << ": " << outcome.reason;
      }
      for (std::size_t f : kWriteOrder) {
        // With Factions and the constants to write and the second failing, Factions is new,
        // Expansion is passed without a write, and the constants are not passed.
        if (failing && f == to_write[*failing]) break;
        passed[f] = true;
        now_new[f] = (*expected)[f].has_value();
      }
    }
    for (std::size_t f = 0; f < 3; ++f) {
      // Asks whether both paths lead to the same file, so a different spelling of the path doesn't
      // matter.
      const auto same = [&](const std::filesystem::path& file) { return std::filesystem::equivalent(file, xml / kNames[f]); };
      if (std::any_of(outcome.written.begin(), outcome.written.end(), same) != now_new[f]) {
        failure << (failure.str().empty() ? "" : "; ") << when << ": " << kNames[f]
                << (now_new[f] ? " is written but not named so" : " is named as written but is not");
      }
      const std::string on_disk = ReadBytes(xml / kNames[f]);
      const std::string& want = now_new[f] ? *(*expected)[f] : bytes[f];
      if (on_disk != want) failure << (failure.str().empty() ? "" : "; ") << when << ": " << kNames[f] << " differs from the model";
      // Must come after the comparison, because want may refer to bytes[f] itself.
      bytes[f] = on_disk;
    }
    if (!failure.str().empty()) break;
    for (std::size_t f : {kFactions, kExpansion}) {
      // A file the save never reached keeps its old text here, so under kWhenChanged its others
      // are still due at the next save. One passed without a change is recorded too.
      if (passed[f] && writes_others[f]) others_field[f] = fields[CapField::kOthersSpace];
    }
    // A value of another length moves those after it on its line, so the old places no longer
    // hold.
    found = model_find();
    if (!found) {
      failure << (failure.str().empty() ? "" : "; ") << when << ": the model no longer finds the caps";
      break;
    }
    check_fields_of_a_load(when.c_str());
    // A save reported as saved left every typed value where a load finds it.
    if (outcome.kind == Outcome::Kind::kSaved) {
      for (CapField field : kAllCapFields) {
        const auto& cap = found->named[static_cast<std::size_t>(field)];
        // kOthersSpace has no entry in named and is skipped here; the others were compared through
        // the file bytes above.
        if (cap && fields.IsEnabled(field) && cap->text != fields[field]) {
          failure << (failure.str().empty() ? "" : "; ") << when << ": saved, yet " << NamesOf(field).name << " reads '" << cap->text << "'";
        }
      }
    }
    // Some runs type a value back to what the files hold, as a user undoing an edit.
    if (maker.Chance(30)) {
      for (CapField field : kAllCapFields) {
        const auto& cap = found->named[static_cast<std::size_t>(field)];
        // The text equals what the file holds, so unless it is typed over again the next save has
        // nothing to splice for this field.
        if (cap && maker.Chance(50)) fields[field] = cap->text;
      }
    }
  }
  // The seed is enough to run the same case again.
  if (!failure.str().empty()) failure << " (seed " << seed << ")";
  return failure.str();
}

}  // namespace caps::testing
