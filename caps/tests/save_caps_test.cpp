// The save: refusals, byte-exact splicing, repeated saves, safe and read-only writes.
#include "caps/save_caps.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "caps/load_caps.h"
#include "caps/reasons.h"
#include "caps/tests/line_list_support.h"
#include "caps/tests/test_support.h"

namespace caps {
namespace {

using testing::Edited;
using testing::ModFiles;
using testing::Replace;
using testing::ReadBytes;
using testing::SetReadOnly;
using testing::SmallMod;
using testing::WriteBytes;
using testing::WriteMod;
using testing::Verdict;
using testing::VerdictOf;
namespace verdict = testing::verdict;
using Row = std::vector<std::string>;

// The small mod's file `name`, written once below `root`.
std::filesystem::path SmallModFile(const std::filesystem::path& root, const char* name) {
  return WriteMod(root / "pristine", SmallMod()) / name;
}

// Puts eight texts into the fields, in check order.
void Type(MemoryFields& fields, const Row& texts) {
  for (std::size_t i = 0; i < kAllCapFields.size(); ++i) fields[kAllCapFields[i]] = texts[i];
}

// A data line holding a block value and a space cap, and whether a save of it goes on.
struct SharedLineRow {
  const char* name;
  std::string line;
  bool saved;
};

class SaveCapsTest : public testing::TempFolderTest {
 protected:
  std::filesystem::path Xml(const char* name) const { return root_ / "mod" / "data" / "xml" / name; }
  ModFiles OnDisk() const {
    return {ReadBytes(Xml("gameconstants.xml")), ReadBytes(Xml("Factions.xml")),
            ReadBytes(Xml("Expansion_factions.xml"))};
  }
  void LoadMod(const ModFiles& files) {
    WriteMod(root_ / "mod", files);
    LoadCaps(state_, fields_, root_ / "mod");
    ASSERT_TRUE(state_.Loaded);
  }
  // Saves, keeping the outcome in last_.
  Verdict Save() {
    last_ = SaveCaps(state_, fields_);
    return VerdictOf(last_);
  }
  // A save refused because the values of line `line` (from 1) of data file `name` would run into
  // each other.
  void ExpectValuesRunTogether(const char* name, int line) {
    EXPECT_EQ(Save(), verdict::kNotIntegers);
    EXPECT_NE(last_.reason.find("The values of line " + std::to_string(line) + " of \"" + Xml(name).string() +
                                "\" would run into each other"),
              std::string::npos)
        << last_.reason;
  }
#ifndef _WIN32
  // Saves in a child process that runs as an ordinary user owning the mod, since the superuser
  // passes every permission check; true when the save's verdict was `expected`.
  bool SavesAsOwnerWith(const Verdict& expected) {
    constexpr uid_t kNobody = 65534;
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
        if (::chown(entry.path().c_str(), kNobody, kNobody) != 0) return false;
      }
      if (::chown(root_.c_str(), kNobody, kNobody) != 0) return false;
    }
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      if (as_root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
      ::_exit(VerdictOf(SaveCaps(state_, fields_)) == expected ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // The same with `path` given `mode` for the save, and `after` once it is done.
  bool SavesAsOwnerWith(const Verdict& expected, const std::filesystem::path& path, mode_t mode, mode_t after) {
    if (::chmod(path.c_str(), mode) != 0) return false;
    const bool saved = SavesAsOwnerWith(expected);
    ::chmod(path.c_str(), after);
    return saved;
  }
#endif

  CapState state_;
  MemoryFields fields_;
  Outcome last_;
};

TEST_F(SaveCapsTest, WritesEachValueInItsPlaceAndNothingElse) {
  ModFiles files = SmallMod();
  // Bare LF breaks and no final break: written back with CR LF after every line.
  Replace(files.constants, "\r\n</Constants>\r\n", "\n</Constants>");
  // A five-digit cap, and other factions indented differently, with trailing text.
  Replace(files.factions, ">21<", ">12345<");
  Replace(files.factions, "\t<Space_Tactical_Unit_Cap>22</Space_Tactical_Unit_Cap>",
          "    <Space_Tactical_Unit_Cap>22</Space_Tactical_Unit_Cap> <!-- 22 -->");
  Replace(files.expansion, "\t<Space_Tactical_Unit_Cap>24</Space_Tactical_Unit_Cap>",
          "<Space_Tactical_Unit_Cap> 24</Space_Tactical_Unit_Cap>");
  LoadMod(files);
  EXPECT_EQ(fields_[CapField::kEmpireSpace], "12345");
  EXPECT_EQ(fields_[CapField::kOthersSpace], "22");

  Type(fields_, {"$1F", "50", " 7", "-3", "99999", "  0x10", "+8", "9"});
  EXPECT_EQ(Save(), verdict::kSaved);

  ModFiles expected = SmallMod();
  Replace(expected.constants, ">10<", ">$1F<");
  Replace(expected.factions, ">20<", "> 7<");
  Replace(expected.factions, ">21<", ">50<");
  Replace(expected.factions, "\t<Space_Tactical_Unit_Cap>22</Space_Tactical_Unit_Cap>",
          "    <Space_Tactical_Unit_Cap>99999</Space_Tactical_Unit_Cap> <!-- 22 -->");
  Replace(expected.factions, "3, 33,", "3,+8,");
  Replace(expected.factions, "3, 43,", "3,  0x10,");
  Replace(expected.expansion, ">23<", ">-3<");
  Replace(expected.expansion, "\t<Space_Tactical_Unit_Cap>24</Space_Tactical_Unit_Cap>",
          "<Space_Tactical_Unit_Cap>99999</Space_Tactical_Unit_Cap>");
  Replace(expected.expansion, "3, 53,", "3,9,");
  const ModFiles written = OnDisk();
  EXPECT_EQ(written.constants, expected.constants);
  EXPECT_EQ(written.factions, expected.factions);
  EXPECT_EQ(written.expansion, expected.expansion);
  // The typed text stays in the field, so the next save goes through.
  EXPECT_EQ(fields_[CapField::kOthersSpace], "99999");
}

TEST_F(SaveCapsTest, UnchangedFieldsGiveUnchangedFiles) {
  LoadMod(SmallMod());
  EXPECT_EQ(Save(), verdict::kSaved);
  const ModFiles written = OnDisk();
  EXPECT_EQ(written.constants, SmallMod().constants);
  EXPECT_EQ(written.factions, SmallMod().factions);
  // The others field shows the first other faction's 22; left as it was, the second keeps 24.
  EXPECT_EQ(written.expansion, SmallMod().expansion);
}

// Blanks between a tag value and its closing tag stay in the line: the field shows the bare
// value, an unchanged save passes the integer check and leaves the line as it was, and a typed
// value goes before the blanks, also where it shares its line with a block value.
TEST_F(SaveCapsTest, BlanksAfterATagValueStayInTheLine) {
  const ModFiles files =
      Edited(SmallMod(), {{&ModFiles::constants, ">10<", ">10 \t<"},
                          {&ModFiles::factions, ">21<", "> 21  <"},
                          {&ModFiles::factions, "\t\t3, 43,\r\n",
                           "\t\t3, 43, <Space_Tactical_Unit_Cap>5 </Space_Tactical_Unit_Cap>\r\n"}});
  LoadMod(files);
  EXPECT_EQ(fields_[CapField::kPlanetCap], "10");
  EXPECT_EQ(fields_[CapField::kEmpireSpace], " 21");
  ASSERT_EQ(Save(), verdict::kSaved);
  EXPECT_EQ(fields_[CapField::kOthersSpace], "5");
  EXPECT_EQ(OnDisk().constants, files.constants);
  EXPECT_EQ(OnDisk().factions, files.factions);

  Type(fields_, {"400", "7", "20", "23", "1000", " 4444", " 33", " 53"});
  ASSERT_EQ(Save(), verdict::kSaved);
  const ModFiles expected =
      Edited(files, {{&ModFiles::constants, ">10 \t<", ">400 \t<"},
                     {&ModFiles::factions, "> 21  <", ">7  <"},
                     {&ModFiles::factions, "\t\t3, 43, <Space_Tactical_Unit_Cap>5 <",
                      "\t\t3, 4444, <Space_Tactical_Unit_Cap>1000 <"},
                     {&ModFiles::factions, ">22<", ">1000<"}});
  EXPECT_EQ(OnDisk().constants, expected.constants);
  EXPECT_EQ(OnDisk().factions, expected.factions);
}

TEST_F(SaveCapsTest, RepeatedSavesAndTwoValuesOnOneLine) {
  ModFiles files = SmallMod();
  // The Empire block's third line also carries an other-faction space cap.
  Replace(files.factions, "\t\t3, 43,\r\n", "\t\t3, 43, <Space_Tactical_Unit_Cap>5</Space_Tactical_Unit_Cap>\r\n");
  LoadMod(files);
  ASSERT_EQ(state_.FactionsFile.others.size(), 2u);
  struct SaveRow {
    Row texts;
    std::string shared_line;
    std::string rebel_line;
  };
  // The second save changes lengths again, so it only lands if the first moved the offsets.
  const std::vector<SaveRow> saves = {
      {{"10", "21", "20", "23", "1000", " 4444", " 333", " 53"},
       "\t\t3, 4444, <Space_Tactical_Unit_Cap>1000</Space_Tactical_Unit_Cap>\r\n", "\t\t3, 333,\r\n"},
      {{"10", "21", "20", "23", "6", "7", " 333", " 53"},
       "\t\t3,7, <Space_Tactical_Unit_Cap>6</Space_Tactical_Unit_Cap>\r\n", "\t\t3, 333,\r\n"},
  };
  for (const auto& save : saves) {
    Type(fields_, save.texts);
    ASSERT_EQ(Save(), verdict::kSaved);
    const std::string factions = OnDisk().factions;
    EXPECT_NE(factions.find(save.shared_line), std::string::npos) << factions;
    EXPECT_NE(factions.find(save.rebel_line), std::string::npos) << factions;
  }
  // Every other-faction line got the same text, in both files.
  EXPECT_NE(OnDisk().factions.find("\t<Space_Tactical_Unit_Cap>6</Space_Tactical_Unit_Cap>\r\n</Factions>"),
            std::string::npos);
  EXPECT_NE(OnDisk().expansion.find("\t<Space_Tactical_Unit_Cap>6</Space_Tactical_Unit_Cap>\r\n</Factions>"),
            std::string::npos);
}

TEST_F(SaveCapsTest, TensOfThousandsOfOtherFactions) {
  // Each faction's own value shows whether every slot is found at its position.
  constexpr int kOthers = 70'000;
  ModFiles files = SmallMod();
  std::string lines;
  for (int i = 0; i < kOthers; ++i) lines += "\t<Space_Tactical_Unit_Cap>" + std::to_string(i) + "</Space_Tactical_Unit_Cap>\r\n";
  Replace(files.factions, "</Factions>", lines + "</Factions>");
  LoadMod(files);
  // The file's own third cap (22), then the added ones; the expansion file's second (24).
  const std::vector<CapSlot>& others = state_.FactionsFile.others;
  ASSERT_EQ(others.size(), kOthers + 1u);
  ASSERT_EQ(state_.ExpansionFile.others.size(), 1u);
  auto value = [&](std::size_t i) { return std::string(others[i].TextIn(state_.FactionsFile.lines)); };
  bool in_order = value(0) == "22";
  for (int i = 0; i < kOthers; ++i) in_order = in_order && value(static_cast<std::size_t>(i) + 1) == std::to_string(i);
  EXPECT_TRUE(in_order);
  // 22 and 24 are among the added values.
  EXPECT_EQ(fields_.notes[static_cast<std::size_t>(CapField::kOthersSpace)],
            "The other factions' space caps hold 70000 different values, from 0 to 69999. A value typed here "
            "replaces them all.");

  fields_[CapField::kOthersSpace] = "7";
  ASSERT_EQ(Save(), verdict::kSaved);
  const CapState saved = state_;  // a copy keeps every slot
  LoadCaps(state_, fields_, root_ / "mod");
  ASSERT_EQ(others.size(), kOthers + 1u);
  bool all_seven = state_.ExpansionFile.others[0].TextIn(state_.ExpansionFile.lines) == "7";
  for (std::size_t i = 0; i < others.size(); ++i) {
    all_seven = all_seven && value(i) == "7" && saved.FactionsFile.others[i] == others[i];
  }
  EXPECT_TRUE(all_seven);
}

// A block value and a space cap on one line, where one value holds the comma or the tag that
// bounds the other: written as typed, a reload would show other values, so nothing is written.
TEST_F(SaveCapsTest, ValuesThatRunIntoEachOtherAreNotWritten) {
  const std::vector<SharedLineRow> rows = {
      {"values apart", "\t\t3, 43, <Space_Tactical_Unit_Cap>5</Space_Tactical_Unit_Cap>", true},
      {"values apart, the cap first", "\t\t<Space_Tactical_Unit_Cap>5</Space_Tactical_Unit_Cap>3, 43,", true},
      {"the block value ends at a comma in the cap", "\t\t3, 43<Space_Tactical_Unit_Cap>,5</Space_Tactical_Unit_Cap>",
       false},
      {"the block value starts after a comma in the cap", "\t\t<Space_Tactical_Unit_Cap>5,</Space_Tactical_Unit_Cap>x",
       false},
      {"the block value holds the closing tag", "\t\t3,</Space_Tactical_Unit_Cap>x,<Space_Tactical_Unit_Cap>5",
       false},
      {"the block value inside the cap", "\t\t<Space_Tactical_Unit_Cap>3, 43, </Space_Tactical_Unit_Cap>", false},
      // The two values share bytes: no load again could change that.
      {"the values share the cap's comma", "\t\t<Space_Tactical_Unit_Cap>,5</Space_Tactical_Unit_Cap>,", false},
      {"the block value holds the whole cap", "\t\t3,<Space_Tactical_Unit_Cap>5</Space_Tactical_Unit_Cap>", false},
  };
  const Row typed = {"10", "21", "20", "23", "6", "7", " 33", " 53"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ModFiles files = SmallMod();
    Replace(files.factions, "\t\t3, 43,", row.line);
    LoadMod(files);
    Type(fields_, typed);
    if (!row.saved) {
      ExpectValuesRunTogether("Factions.xml", 13);
      EXPECT_EQ(PreviewSave(state_, fields_).outcome.kind, Outcome::Kind::kRefused);
      EXPECT_EQ(OnDisk().factions, files.factions);
      continue;
    }
    EXPECT_EQ(Save(), verdict::kSaved);
    CapState again;
    MemoryFields shown;
    LoadCaps(again, shown, root_ / "mod");
    for (CapField field : kAllCapFields) EXPECT_EQ(shown.GetText(field), fields_.GetText(field));
  }
}

// An other faction's cap on a block value's line, left alone by a save of that value: the save
// goes on only where a reload finds the cap as it was, on a cap line still and with its text.
// A tag inside the block value is the value's to lose, as long as the cap still reads the same.
TEST_F(SaveCapsTest, AnOtherFactionsCapOnAValuesLineIsLeftAsItWas) {
  const std::vector<SharedLineRow> rows = {
      {"the cap after the value moves with it", "\t\t3, 53, <Space_Tactical_Unit_Cap>5</Space_Tactical_Unit_Cap>", true},
      {"the cap before the value stays", "\t\t<Space_Tactical_Unit_Cap>5</Space_Tactical_Unit_Cap>3, 53,", true},
      {"the value inside the cap's text", "\t\t<Space_Tactical_Unit_Cap>3, 53, </Space_Tactical_Unit_Cap>", false},
      {"the value holds the first of two opening tags",
       "\t\t3,<Space_Tactical_Unit_Cap>53<x>,<Space_Tactical_Unit_Cap>53</Space_Tactical_Unit_Cap>", true},
      {"the value holds the only closing tag", "\t\t<Space_Tactical_Unit_Cap>53</x>3,1</Space_Tactical_Unit_Cap>",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ModFiles files = Edited(SmallMod(), {{&ModFiles::expansion, "\t\t3, 53,", row.line}});
    LoadMod(files);
    ASSERT_EQ(state_.ExpansionFile.others.size(), 2u);
    ASSERT_EQ(fields_[CapField::kOthersSpace], "22");  // the others field is another cap's, and left as it is
    fields_[CapField::kUnderworldGround] = " 9";
    if (!row.saved) {
      ExpectValuesRunTogether("Expansion_factions.xml", 7);
      EXPECT_EQ(OnDisk().expansion, files.expansion);
      continue;
    }
    EXPECT_EQ(Save(), verdict::kSaved);
    std::string saved = row.line;
    const std::size_t value = saved.find(',') + 1;
    saved.replace(value, saved.find(',', value) - value, " 9");
    EXPECT_EQ(OnDisk().expansion, Edited(files, {{&ModFiles::expansion, row.line, saved}}).expansion);
  }
}

// Saves one after another on a line a block value shares with a space cap, as a window makes
// them: each saved value must stand where a load finds it, so the next save lands there too,
// and a cap the save leaves alone must keep its text, its tags and whatever follows it.
TEST_F(SaveCapsTest, SavesAgainOnALineSharedWithACap) {
  const std::string cap = "<Space_Tactical_Unit_Cap>25</Space_Tactical_Unit_Cap>";
  struct SaveStep {
    CapField field;
    const char* text;
    int written_before_full;  // the files written before the disk fills up; -1 for a disk with room
    Verdict verdict;
  };
  struct SharedRow {
    const char* name;
    std::string line;  // in place of the Empire block's third value line
    std::vector<SaveStep> steps;
    std::string saved;  // that line once every step is done
  };
  const std::vector<SharedRow> rows = {
      {"a value shorter, then longer",
       "\t\t3, 43, " + cap,
       {{CapField::kEmpireGround, "5", -1, verdict::kSaved}, {CapField::kEmpireGround, "6", -1, verdict::kSaved},
        {CapField::kEmpireGround, "  1000", -1, verdict::kSaved}},
       "\t\t3,  1000, " + cap},
      {"blanks before the value, a save stopped part-way, and another",
       "\t\t3,            43, " + cap,
       {{CapField::kEmpireGround, "5", 1, verdict::kPartlySaved}, {CapField::kOthersSpace, "8", -1, verdict::kSaved}},
       "\t\t3,5, <Space_Tactical_Unit_Cap>8</Space_Tactical_Unit_Cap>"},
      {"a comment after the cap, then the others field",
       "\t\t3, 43, " + cap + " <!-- reserve fleet -->",
       {{CapField::kEmpireGround, "5", -1, verdict::kSaved}, {CapField::kOthersSpace, "7", -1, verdict::kSaved}},
       "\t\t3,5, <Space_Tactical_Unit_Cap>7</Space_Tactical_Unit_Cap> <!-- reserve fleet -->"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    state_ = {};
    fields_ = {};
    LoadMod(Edited(SmallMod(), {{&ModFiles::factions, "\t\t3, 43,", row.line},
                                {&ModFiles::constants, ">10<", ">9<"}}));
    for (const SaveStep& step : row.steps) {
      fields_[step.field] = step.text;
      fields_[CapField::kPlanetCap] = fields_[CapField::kPlanetCap] == "9" ? "10" : "9";
      if (step.written_before_full >= 0) {
        const testing::DiskFullAfter disk(step.written_before_full);
        Save();
      } else {
        Save();
      }
      ASSERT_EQ(VerdictOf(last_), step.verdict) << last_.reason;
      // The state is what a load of the files finds.
      CapState again;
      MemoryFields shown;
      LoadCaps(again, shown, root_ / "mod");
      ASSERT_TRUE(again.Loaded);
      EXPECT_EQ(again.FactionsFile.others, state_.FactionsFile.others);
      EXPECT_EQ(again.ExpansionFile.others, state_.ExpansionFile.others);
      EXPECT_EQ(again.EmpireGroundSlot, state_.EmpireGroundSlot);
      EXPECT_EQ(again.PlanetSlot, state_.PlanetSlot);
    }
    EXPECT_EQ(state_.FactionsFile.lines.Get(12), row.saved);
    EXPECT_NE(OnDisk().factions.find(row.saved + "\r\n"), std::string::npos);
  }
}

// A set of one block value, every other field left out as the command line leaves them, where
// the line also holds a named faction's space cap: the cap would be cut away with the old value,
// so nothing is written.
TEST_F(SaveCapsTest, ANamedCapBehindABlockValueIsNeverCutAway) {
  struct NamedRow {
    const char* name;
    std::vector<testing::Edit> edits;
    CapField typed;
    const char* cap;
    const char* file;
    int line;
  };
  const std::vector<NamedRow> rows = {
      {"the Empire cap behind the Rebel value",
       {{&ModFiles::factions, "\t<Space_Tactical_Unit_Cap>21</Space_Tactical_Unit_Cap>\r\n", ""},
        {&ModFiles::factions, "\t\t3, 33,", "\t\t3, 16 <Space_Tactical_Unit_Cap>45</Space_Tactical_Unit_Cap>"}},
       CapField::kRebelGround, "Empire space cap", "Factions.xml", 7},
      {"the Underworld cap behind the Underworld value",
       {{&ModFiles::expansion, "\t<Space_Tactical_Unit_Cap>23</Space_Tactical_Unit_Cap>\r\n", ""},
        {&ModFiles::expansion, "\t\t3, 53,", "\t\t3, 16 <Space_Tactical_Unit_Cap>45</Space_Tactical_Unit_Cap>"}},
       CapField::kUnderworldGround, "Underworld space cap", "Expansion_factions.xml", 6},
      // Empty, the cap reads the same without its tags: only the line no longer being a cap
      // line tells.
      {"an empty Empire cap behind the Rebel value",
       {{&ModFiles::factions, "\t<Space_Tactical_Unit_Cap>21</Space_Tactical_Unit_Cap>\r\n", ""},
        {&ModFiles::factions, "\t\t3, 33,", "\t\t3, 16 <Space_Tactical_Unit_Cap></Space_Tactical_Unit_Cap>"}},
       CapField::kRebelGround, "Empire space cap", "Factions.xml", 7},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    state_ = {};
    fields_ = {};
    const ModFiles files = Edited(SmallMod(), row.edits);
    LoadMod(files);
    for (CapField field : kAllCapFields) fields_.SetEnabled(field, field == row.typed);
    fields_[row.typed] = "17";
    ExpectValuesRunTogether(row.file, row.line);
    EXPECT_NE(last_.reason.find(row.cap), std::string::npos) << last_.reason;
    EXPECT_EQ(OnDisk().factions, files.factions);
    EXPECT_EQ(OnDisk().expansion, files.expansion);
  }
}

// Other factions with caps of their own: the field shows the first, its note tells the rest,
// and only a changed field is written into every one of them.
TEST_F(SaveCapsTest, OthersFieldIsWrittenOnlyWhenChanged) {
  const ModFiles files = Edited(
      SmallMod(), {{&ModFiles::factions, ">22<", ">15<"},
                   {&ModFiles::factions, "</Factions>",
                    "\t<Space_Tactical_Unit_Cap>$10</Space_Tactical_Unit_Cap>\r\n</Factions>"},
                   {&ModFiles::expansion, ">24<", ">17<"}});
  LoadMod(files);
  EXPECT_EQ(fields_[CapField::kOthersSpace], "15");
  EXPECT_EQ(fields_.notes[static_cast<std::size_t>(CapField::kOthersSpace)],
            "The other factions' space caps hold 3 different values, from 15 to 17. A value typed here replaces "
            "them all.");

  // Another cap saved: each other faction keeps its own value.
  fields_[CapField::kPlanetCap] = "11";
  ASSERT_EQ(Save(), verdict::kSaved);
  EXPECT_EQ(OnDisk().factions, files.factions);
  EXPECT_EQ(OnDisk().expansion, files.expansion);

  // Changed, the field goes into every one; the note then has nothing to tell.
  fields_[CapField::kOthersSpace] = "30";
  ASSERT_EQ(Save(), verdict::kSaved);
  const ModFiles expected = Edited(files, {{&ModFiles::factions, ">15<", ">30<"},
                                           {&ModFiles::factions, ">$10<", ">30<"},
                                           {&ModFiles::expansion, ">17<", ">30<"}});
  EXPECT_EQ(OnDisk().factions, expected.factions);
  EXPECT_EQ(OnDisk().expansion, expected.expansion);
  EXPECT_EQ(fields_.notes[static_cast<std::size_t>(CapField::kOthersSpace)], "");

  // What the save wrote is the field's new starting point: the first value typed back is a change.
  fields_[CapField::kOthersSpace] = "15";
  ASSERT_EQ(Save(), verdict::kSaved);
  EXPECT_EQ(OnDisk().expansion.find(">30<"), std::string::npos);

  // Named, as the command line names it, the field is written even where it equals the first.
  LoadMod(files);
  fields_[CapField::kOthersSpace] = "15";
  EXPECT_EQ(SaveCaps(state_, fields_, OthersField::kWhenEnabled).kind, Outcome::Kind::kSaved);
  EXPECT_NE(OnDisk().expansion.find(">15<"), std::string::npos);
  EXPECT_EQ(OnDisk().factions.find(">$10<"), std::string::npos);
}

// A file passed twice through a conversion to CR LF has CR CR LF breaks: an empty line after
// each line, so the third line of a skirmish block is empty. That is no cap, and nothing is
// ever written into it.
TEST_F(SaveCapsTest, GroundCapOnAnEmptyLineIsNoCap) {
  ModFiles files = SmallMod();
  std::string doubled;
  for (const char c : files.factions) doubled += c == '\n' ? std::string("\r\n") : std::string(1, c);
  files.factions = doubled;
  LoadMod(files);
  for (const CapField field : {CapField::kRebelGround, CapField::kEmpireGround}) {
    EXPECT_EQ(fields_[field], "");
    EXPECT_FALSE(fields_.IsEnabled(field));
  }
  EXPECT_EQ(state_.AbsentReasons[static_cast<std::size_t>(CapField::kRebelGround)],
            "Line 10 of \"" + Xml("Factions.xml").string() +
                "\", which holds the Rebel ground cap, is empty; doubled line breaks (CR CR LF) are the usual cause.");
  EXPECT_EQ(fields_[CapField::kUnderworldGround], " 53");

  // Even a caller that enables the field writes nothing into the empty line.
  fields_.SetEnabled(CapField::kRebelGround, true);
  fields_[CapField::kRebelGround] = "17";
  fields_[CapField::kPlanetCap] = "11";
  ASSERT_EQ(Save(), verdict::kSaved);
  EXPECT_EQ(OnDisk().factions, files.factions);
  EXPECT_NE(OnDisk().constants.find(">11<"), std::string::npos);
}

// Layouts a load could misread: the fields each shows, and what a save of typed values writes
// with every field enabled, the ones the load disabled too.
TEST_F(SaveCapsTest, OddLayoutsShowAndSaveTheirOwnCaps) {
  struct LayoutRow {
    const char* name;
    std::vector<testing::Edit> edits;
    Row shown;
    Row typed;
    std::vector<testing::Edit> saved;  // the files after the save
  };
  const std::vector<LayoutRow> rows = {
      // A third line of blanks and tabs holds no value: its field stays empty, nothing goes there.
      {"the third Rebel line blanks and tabs",
       {{&ModFiles::factions, "\t\t3, 33,", " \t\t "}},
       {"10", "21", "20", "23", "22", " 43", "", " 53"},
       {"10", "21", "20", "23", "22", " 43", "17", " 53"},
       {}},
      // Other factions in the expansion file alone: the field shows the first of them, and a
      // typed value goes there.
      {"other factions only in the expansion file",
       {{&ModFiles::factions, "\t<Space_Tactical_Unit_Cap>22</Space_Tactical_Unit_Cap>\r\n", ""}},
       {"10", "21", "20", "23", "24", " 43", " 33", " 53"},
       {"10", "21", "20", "23", "30", " 43", " 33", " 53"},
       {{&ModFiles::expansion, ">24<", ">30<"}}},
      // Other factions' caps on both ground lines, the Empire's after the Rebel's: each moves
      // with the value before it, though the others field is left as it was.
      {"other factions' caps behind both ground values",
       {{&ModFiles::factions, "\t<Space_Tactical_Unit_Cap>21</Space_Tactical_Unit_Cap>\r\n", ""},
        {&ModFiles::factions, ">20</Space_Tactical_Unit_Cap>\r\n",
         ">20</Space_Tactical_Unit_Cap>\r\n\t<Space_Tactical_Unit_Cap>21</Space_Tactical_Unit_Cap>\r\n"},
        {&ModFiles::factions, "\t\t3, 33,", "\t\t3, 33, <Space_Tactical_Unit_Cap>5</Space_Tactical_Unit_Cap>"},
        {&ModFiles::factions, "\t\t3, 43,", "\t\t3, 43, <Space_Tactical_Unit_Cap>6</Space_Tactical_Unit_Cap>"}},
       {"10", "21", "20", "23", "5", " 43", " 33", " 53"},
       {"10", "21", "20", "23", "5", "7", "1000", " 53"},
       {{&ModFiles::factions, "3, 33, <", "3,1000, <"}, {&ModFiles::factions, "3, 43, <", "3,7, <"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ModFiles files = Edited(SmallMod(), row.edits);
    LoadMod(files);
    EXPECT_EQ(fields_.All(), row.shown);
    for (std::size_t i = 0; i < kAllCapFields.size(); ++i) {
      EXPECT_EQ(fields_.IsEnabled(kAllCapFields[i]), !row.shown[i].empty()) << NamesOf(kAllCapFields[i]).name;
    }
    Type(fields_, row.typed);
    fields_.enabled.fill(true);
    ASSERT_EQ(Save(), verdict::kSaved) << last_.reason;
    const ModFiles expected = Edited(files, row.saved);
    EXPECT_EQ(OnDisk().factions, expected.factions);
    EXPECT_EQ(OnDisk().expansion, expected.expansion);
    // The state is what a load of the files finds.
    CapState again;
    MemoryFields shown;
    LoadCaps(again, shown, root_ / "mod");
    EXPECT_EQ(again.FactionsFile.others, state_.FactionsFile.others);
    EXPECT_EQ(again.ExpansionFile.others, state_.ExpansionFile.others);
  }
}

TEST_F(SaveCapsTest, RefusalsWriteNothing) {
  struct RefusalRow {
    const char* name;
    Row texts;
    Verdict verdict;
  };
  const std::vector<RefusalRow> rows = {
      {"digits then a blank", {"10 ", "21", "20", "23", "22", "1", "1", "1"}, verdict::kNotIntegers},
      {"empty others field", {"10", "21", "20", "23", "", "1", "1", "1"}, verdict::kNotIntegers},
      // Ground fields are checked too.
      {"bad ground field", {"10", "21", "20", "23", "22", "1", "1", "x"}, verdict::kNotIntegers},
  };
  LoadMod(SmallMod());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Type(fields_, row.texts);
    EXPECT_EQ(Save(), row.verdict);
    EXPECT_EQ(OnDisk().factions, SmallMod().factions);
    EXPECT_EQ(OnDisk().constants, SmallMod().constants);
  }
}

// Only the save's own refusals ask for integers: anything unforeseen while it plans (here a place
// past its file's end) is the saving error, and nothing is written.
TEST_F(SaveCapsTest, UnforeseenFailureWhilePlanningIsTheSavingError) {
  LoadMod(SmallMod());
  state_.RebelSlot.line = 999;
  fields_[CapField::kRebelSpace] = "77";
  EXPECT_EQ(Save(), verdict::kWriteFailed);
  EXPECT_EQ(OnDisk().factions, SmallMod().factions);
}

TEST_F(SaveCapsTest, RefusesWithoutACompletedLoad) {
  const Row integers = {"1", "2", "3", "4", "5", "6", "7", "8"};
  // Never loaded: integers typed into all eight fields.
  Type(fields_, integers);
  EXPECT_EQ(Save(), verdict::kNotLoaded);
  // A bad field is still reported first.
  fields_[CapField::kPlanetCap] = "x";
  EXPECT_EQ(Save(), verdict::kNotIntegers);

  // A failed load of another folder must not splice this folder's places into that one.
  LoadMod(SmallMod());
  ModFiles broken = SmallMod();
  Replace(broken.factions, "\t\t3, 33,\r\n", "");
  WriteMod(root_ / "other", broken);
  LoadCaps(state_, fields_, root_ / "other");
  ASSERT_FALSE(state_.Loaded);
  Type(fields_, integers);
  EXPECT_EQ(Save(), verdict::kNotLoaded);
  EXPECT_EQ(OnDisk().factions, SmallMod().factions);
  EXPECT_EQ(ReadBytes(root_ / "other/data/xml/Factions.xml"), broken.factions);
}

TEST_F(SaveCapsTest, DisabledFieldIsLeftOut) {
  ModFiles files = SmallMod();
  Replace(files.constants, "<Max_Ground_Forces_On_Planet>10</Max_Ground_Forces_On_Planet>", "<Other>10</Other>");
  LoadMod(files);
  fields_[CapField::kPlanetCap] = "not a number";
  EXPECT_EQ(Save(), verdict::kSaved);
  EXPECT_EQ(OnDisk().constants, files.constants);
}

// The write bits on POSIX (for the superuser too), the read-only attribute on Windows: seen
// before the first byte is written, so a save with a read-only file among those it would
// write writes none and names every such file. A save stopped part-way (here by a disk that
// fills up mid-write) leaves the state of each file it wrote as written: a value typed back
// then goes into that file, and a new load shows the fields as they were saved.
TEST_F(SaveCapsTest, ReadOnlyFilesRefuseEvenForTheSuperuser) {
  namespace fs = std::filesystem;
  struct ReadOnlyRow {
    const char* name;
    std::vector<const char*> read_only;
    int disk_full_after;  // files written before the disk is full; -1 for a disk with room
    Outcome::Kind first;
    bool factions_written;
    bool expansion_written;
    bool typed_back;  // the Empire and the others field given their loaded values before the second save
  };
  const std::vector<ReadOnlyRow> rows = {
      // Read-only files, the first and the last in write order, and two: nothing written.
      {"read-only factions file", {"Factions.xml"}, -1, Outcome::Kind::kRefused, false, false, false},
      {"read-only constants file", {"gameconstants.xml"}, -1, Outcome::Kind::kRefused, false, false, false},
      {"read-only expansion and constants files", {"Expansion_factions.xml", "gameconstants.xml"}, -1,
       Outcome::Kind::kRefused, false, false, false},
      // Stopped mid-write, at the constants file: the faction files stay written.
      {"disk full at the constants file", {}, 2, Outcome::Kind::kPartlySaved, true, true, false},
      {"partly saved, then values typed back", {}, 2, Outcome::Kind::kPartlySaved, true, true, true},
  };
  const Row typed = {"11", "22", "33", "44", "55", "66", "77", "88"};
  testing::OnEachRowOnALoadedSmallMod(root_, rows, [&](const auto& row, const fs::path& mod, CapState& state,
                                                      MemoryFields& fields) {
    const auto xml = mod / "data" / "xml";
    for (const char* name : row.read_only) SetReadOnly(xml / name, true);
    Type(fields, typed);
    Outcome first;
    if (row.disk_full_after >= 0) {
      const testing::DiskFullAfter disk(row.disk_full_after);
      first = SaveCaps(state, fields);
    } else {
      first = SaveCaps(state, fields);
    }
    EXPECT_EQ(first.kind, row.first);
    EXPECT_EQ(first.message, Outcome::Message::kSavingError);
    EXPECT_EQ(first.written.size(), row.factions_written + row.expansion_written);
    EXPECT_EQ(ReadBytes(xml / "Factions.xml") != SmallMod().factions, row.factions_written);
    EXPECT_EQ(ReadBytes(xml / "Expansion_factions.xml") != SmallMod().expansion, row.expansion_written);
    EXPECT_EQ(ReadBytes(xml / "gameconstants.xml"), SmallMod().constants);
    for (const char* name : row.read_only) {
      EXPECT_NE(first.reason.find(Shown(xml / name) + " is read-only."), std::string::npos) << first.reason;
      EXPECT_EQ(fs::status(xml / name).permissions() & fs::perms::owner_write, fs::perms::none);
    }

    // Once writable again, the same save writes the right bytes into all three.
    for (const char* name : row.read_only) SetReadOnly(xml / name, false);
    Row expected = typed;
    if (row.typed_back) {
      fields[CapField::kEmpireSpace] = expected[1] = "21";
      fields[CapField::kOthersSpace] = expected[4] = "22";
    }
    EXPECT_EQ(VerdictOf(SaveCaps(state, fields)), verdict::kSaved);
    EXPECT_NE(ReadBytes(xml / "gameconstants.xml").find(">11<"), std::string::npos);
    EXPECT_NE(ReadBytes(xml / "Factions.xml").find("\t\t3,77,\r\n"), std::string::npos);
    EXPECT_NE(ReadBytes(xml / "Factions.xml").find(row.typed_back ? ">22<" : ">55<"), std::string::npos);
    CapState again;
    MemoryFields shown;
    LoadCaps(again, shown, mod);
    EXPECT_EQ(shown.All(), expected);
  });
}

// A save stopped part-way (a disk that fills up mid-write): the others field's text counts as
// written in each file whose others hold it, written by this save or already holding it, and
// the note tells what the others now hold; a text typed back goes into every file the field no
// longer agrees with, and only there.
TEST_F(SaveCapsTest, OthersAfterASaveStoppedPartWay) {
  namespace fs = std::filesystem;
  struct PartRow {
    const char* name;
    int disk_full_after;          // files written before the disk is full
    Row typed;                    // for the first save
    std::string first_note;       // after it
    const char* expansion_other;  // after the second, which types the loaded "22" back into the others field
    std::string second_note;
  };
  auto values = [](const char* from, const char* to) {
    return std::string("The other factions' space caps hold 2 different values, from ") + from + " to " + to +
           ". A value typed here replaces them all.";
  };
  const std::vector<PartRow> rows = {
      {"the expansion's others held the text already", 1,
       {"11", "21", "20", "23", "24", " 43", " 33", " 53"}, "", ">22<", ""},
      {"the expansion file was not written", 1,
       {"10", "21", "20", "99", "30", " 43", " 33", " 53"}, values("24", "30"), ">24<", values("22", "24")},
  };
  testing::OnEachRowOnALoadedSmallMod(root_, rows, [&](const auto& row, const fs::path& mod, CapState& state,
                                                      MemoryFields& fields) {
    const auto xml = mod / "data" / "xml";
    const auto note = [&] { return fields.notes[static_cast<std::size_t>(CapField::kOthersSpace)]; };
    Type(fields, row.typed);
    {
      const testing::DiskFullAfter disk(row.disk_full_after);
      EXPECT_EQ(SaveCaps(state, fields).kind, Outcome::Kind::kPartlySaved);
    }
    EXPECT_EQ(note(), row.first_note);
    fields[CapField::kOthersSpace] = "22";
    EXPECT_EQ(SaveCaps(state, fields).kind, Outcome::Kind::kSaved);
    EXPECT_NE(ReadBytes(xml / "Factions.xml").find(">22<"), std::string::npos);
    EXPECT_NE(ReadBytes(xml / "Expansion_factions.xml").find(row.expansion_other), std::string::npos);
    EXPECT_EQ(note(), row.second_note);
  });
}

#ifndef _WIN32
// The superuser, file size limits and symlinks: POSIX behaviour.
TEST_F(SaveCapsTest, WriteThatFailsPartWayLeavesOldBytes) {
  ModFiles files = SmallMod();
  files.factions += std::string(200000, ' ') + "\r\n";  // larger than the limit below
  LoadMod(files);
  Type(fields_, {"11", "22", "33", "44", "55", "66", "77", "88"});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A file size limit makes the write fail part-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(VerdictOf(SaveCaps(state_, fields_)) == verdict::kWriteFailed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(OnDisk().factions, files.factions);
  EXPECT_EQ(OnDisk().expansion, files.expansion);
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Xml(""))) ++entries;
  EXPECT_EQ(entries, 3);
}

// A link is followed where it stays inside the mod or leads to a file of the same name; any
// other target would let a downloaded mod point the save at an unrelated file.
TEST_F(SaveCapsTest, LinksLeadOnlyToDataFiles) {
  namespace fs = std::filesystem;
  struct LinkRow {
    const char* name;
    // Makes the link(s) in the xml folder of `mod`, with targets below `outside`; returns the
    // file the factions link finally leads to.
    std::function<fs::path(const fs::path& mod, const fs::path& outside)> make;
    bool loads;
  };
  auto link_factions_to = [](const fs::path& mod, const fs::path& target) {
    WriteBytes(target, SmallMod().factions);
    fs::remove(mod / "data/xml/Factions.xml");
    fs::create_symlink(target, mod / "data/xml/Factions.xml");
    return target;
  };
  const std::vector<LinkRow> rows = {
      {"same name outside the mod",
       [&](const fs::path& mod, const fs::path& outside) { return link_factions_to(mod, outside / "factions.XML"); },
       true},
      {"another name inside the mod",
       [&](const fs::path& mod, const fs::path&) { return link_factions_to(mod, mod / "variants/big-fleets.xml"); },
       true},
      {"a chain ending in the same name",
       [&](const fs::path& mod, const fs::path& outside) {
         const fs::path end = link_factions_to(mod, outside / "shared/Factions.xml");
         fs::create_symlink(end, outside / "hop-two");
         fs::create_symlink(outside / "hop-two", outside / "hop-one");
         fs::remove(mod / "data/xml/Factions.xml");
         fs::create_symlink(outside / "hop-one", mod / "data/xml/Factions.xml");
         return end;
       },
       true},
      {"another name outside the mod",
       [&](const fs::path& mod, const fs::path& outside) { return link_factions_to(mod, outside / ".bashrc"); },
       false},
      {"the xml folder linked outside the mod",
       [&](const fs::path& mod, const fs::path& outside) {
         fs::rename(mod / "data/xml", outside / "working-copy");
         fs::create_directory_symlink(outside / "working-copy", mod / "data/xml");
         return outside / "working-copy/Factions.xml";
       },
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path mod = root_ / row.name / "mod";
    const fs::path outside = root_ / row.name / "outside";
    fs::create_directories(outside);
    WriteMod(mod, SmallMod());
    const fs::path link = mod / "data/xml/Factions.xml";
    const fs::path target = row.make(mod, outside);
    const std::string before = ReadBytes(target);
    CapState state;
    MemoryFields fields;
    const Outcome loaded = LoadCaps(state, fields, mod);
    ASSERT_EQ(state.Loaded, row.loads);
    if (!row.loads) {
      EXPECT_EQ(VerdictOf(loaded), verdict::kLoadFailed);
      Type(fields, {"11", "22", "33", "44", "55", "66", "77", "88"});
      EXPECT_EQ(VerdictOf(SaveCaps(state, fields)), verdict::kNotLoaded);
      EXPECT_EQ(ReadBytes(target), before);
      continue;
    }
    fields[CapField::kRebelSpace] = "77";
    EXPECT_EQ(VerdictOf(SaveCaps(state, fields)), verdict::kSaved);
    EXPECT_NE(ReadBytes(target).find(">77<"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(row.name == std::string("the xml folder linked outside the mod")
                                                      ? mod / "data/xml"
                                                      : link)));
  }
}

// A link turned to another file since the load: the save would write where the mod no longer
// looks, so that counts as another program's change, even with the same bytes in both files.
TEST_F(SaveCapsTest, LinkTurnedElsewhereSinceTheLoadWritesNothing) {
  namespace fs = std::filesystem;
  WriteMod(root_ / "mod", SmallMod());
  const fs::path first = root_ / "mod" / "variants" / "first.xml";
  const fs::path second = root_ / "mod" / "variants" / "second.xml";
  WriteBytes(first, SmallMod().factions);
  WriteBytes(second, SmallMod().factions);
  fs::remove(Xml("Factions.xml"));
  fs::create_symlink(first, Xml("Factions.xml"));
  LoadCaps(state_, fields_, root_ / "mod");
  ASSERT_TRUE(state_.Loaded);
  fs::remove(Xml("Factions.xml"));
  fs::create_symlink(second, Xml("Factions.xml"));
  fields_[CapField::kRebelSpace] = "77";
  EXPECT_EQ(Save(), verdict::kChanged);
  EXPECT_EQ(ReadBytes(first), SmallMod().factions);
  EXPECT_EQ(ReadBytes(second), SmallMod().factions);
}

// A file a save would take past the size a load reads is not written: the next load would
// refuse the mod. The file is sparse, so it costs the disk nothing.
TEST_F(SaveCapsTest, SaveThatWouldPassTheSizeLimitIsRefused) {
  WriteMod(root_ / "mod", SmallMod());
  std::filesystem::resize_file(Xml("gameconstants.xml"), kMaxDataFileBytes);  // the last line gains a break
  LoadCaps(state_, fields_, root_ / "mod");
  ASSERT_TRUE(state_.Loaded);
  fields_[CapField::kPlanetCap] = "11";
  fields_[CapField::kRebelSpace] = "77";
  const Outcome outcome = SaveCaps(state_, fields_);
  EXPECT_EQ(VerdictOf(outcome), verdict::kWriteFailed);
  EXPECT_EQ(outcome.reason, "Saved, \"" + Xml("gameconstants.xml").string() +
                                "\" would be larger than 1 GiB, which no load takes.");
  EXPECT_EQ(std::filesystem::file_size(Xml("gameconstants.xml")), kMaxDataFileBytes);
  EXPECT_EQ(ReadBytes(Xml("Factions.xml")), SmallMod().factions);

  // Left as it is, the large file is no obstacle to saving the others.
  fields_.SetEnabled(CapField::kPlanetCap, false);
  EXPECT_EQ(SaveCaps(state_, fields_).kind, Outcome::Kind::kSaved);
  EXPECT_NE(ReadBytes(Xml("Factions.xml")).find(">77<"), std::string::npos);

  // Six bytes short of the limit, the zeros' line gains its break (two bytes) and the typed
  // value five more: one byte too many.
  std::filesystem::resize_file(Xml("gameconstants.xml"), kMaxDataFileBytes - 6);
  LoadCaps(state_, fields_, root_ / "mod");
  ASSERT_TRUE(state_.Loaded);
  fields_[CapField::kPlanetCap] = "1000000";
  EXPECT_EQ(SaveCaps(state_, fields_).kind, Outcome::Kind::kRefused);
  EXPECT_EQ(std::filesystem::file_size(Xml("gameconstants.xml")), kMaxDataFileBytes - 6);
}

TEST_F(SaveCapsTest, PermissionsStay) {
  WriteMod(root_ / "mod", SmallMod());
  ASSERT_EQ(::chmod(Xml("gameconstants.xml").c_str(), 0640), 0);
  LoadCaps(state_, fields_, root_ / "mod");
  ASSERT_TRUE(state_.Loaded);
  fields_[CapField::kPlanetCap] = "77";
  EXPECT_EQ(Save(), verdict::kSaved);
  struct stat st {};
  ASSERT_EQ(::stat(Xml("gameconstants.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Root reads any file, so the check's read is refused to an ordinary user instead.
TEST_F(SaveCapsTest, FileThatCannotBeReadForTheCheckIsASavingError) {
  LoadMod(SmallMod());
  fields_[CapField::kRebelSpace] = "77";
  EXPECT_TRUE(SavesAsOwnerWith(verdict::kWriteFailed, Xml("Expansion_factions.xml"), 0200, 0644));
  EXPECT_EQ(OnDisk().factions, SmallMod().factions);
}

TEST_F(SaveCapsTest, FolderWithoutRoomForTemporaryFilesIsRewrittenInPlace) {
  LoadMod(SmallMod());
  fields_[CapField::kRebelSpace] = "77";
  EXPECT_TRUE(SavesAsOwnerWith(verdict::kSaved, Xml(""), 0555, 0755));
  EXPECT_NE(OnDisk().factions.find(">77<"), std::string::npos);
}

#endif  // _WIN32

// Another program changed a file between the load and the save: the save writes nothing, and a
// new load picks the change up. Touching a file, or putting an equal copy in its place, is no
// change.
TEST_F(SaveCapsTest, FilesChangedByAnotherProgramAreNotOverwritten) {
  namespace fs = std::filesystem;
  struct ChangeRow {
    const char* name;
    std::function<void(const fs::path& file)> change;
    bool changed;
  };
  const std::vector<ChangeRow> rows = {
      {"a byte changed in place, time set back",
       [](const fs::path& file) {
         const auto time = fs::last_write_time(file);
         std::string bytes = ReadBytes(file);
         bytes[bytes.size() / 2] = bytes[bytes.size() / 2] == 'x' ? 'y' : 'x';
         WriteBytes(file, bytes);
         fs::last_write_time(file, time);
       },
       true},
      {"a line added", [](const fs::path& file) { WriteBytes(file, ReadBytes(file) + "<!-- note -->\r\n"); }, true},
      {"truncated", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }, true},
      {"deleted", [](const fs::path& file) { fs::remove(file); }, true},
      {"replaced by a folder",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_directory(file);
       },
       true},
      {"replaced by a renamed copy with the same bytes",
       [](const fs::path& file) {
         fs::path copy = file;
         copy += ".copy";
         WriteBytes(copy, ReadBytes(file));
         fs::rename(copy, file);
       },
       false},
      {"only touched",
       [](const fs::path& file) { fs::last_write_time(file, fs::last_write_time(file) + std::chrono::hours(1)); },
       false},
  };
  const Row typed = {"11", "22", "33", "44", "55", "66", "77", "88"};
  for (const char* name : {"gameconstants.xml", "Factions.xml", "Expansion_factions.xml"}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(name) + ": " + row.name);
      const fs::path mod = root_ / "mods" / (std::string(name) + " " + row.name);
      const fs::path xml = WriteMod(mod, SmallMod());
      CapState state;
      MemoryFields fields;
      LoadCaps(state, fields, mod);
      ASSERT_TRUE(state.Loaded);
      row.change(xml / name);
      const CapState before = state;
      auto on_disk = [&] {
        Row bytes;
        for (const char* file : {"gameconstants.xml", "Factions.xml", "Expansion_factions.xml"}) {
          bytes.push_back(fs::is_regular_file(xml / file) ? ReadBytes(xml / file) : "(none)");
        }
        return bytes;
      };
      const Row changed = on_disk();
      Type(fields, typed);
      const Outcome outcome = SaveCaps(state, fields);
      if (!row.changed) {
        EXPECT_EQ(VerdictOf(outcome), verdict::kSaved);
        continue;
      }
      EXPECT_EQ(VerdictOf(outcome), verdict::kChanged);
      EXPECT_EQ(on_disk(), changed);
      EXPECT_TRUE(state.FactionsFile.lines == before.FactionsFile.lines && state.ExpansionFile.lines == before.ExpansionFile.lines &&
                  state.ConstantsFile.lines == before.ConstantsFile.lines);
      EXPECT_EQ(state.FactionsFile.stamp, before.FactionsFile.stamp);

      // Loaded anew (here after the file is put right, so every cap is there), the same save
      // goes through.
      if (fs::is_directory(xml / name)) fs::remove(xml / name);
      WriteBytes(xml / name, ReadBytes(SmallModFile(root_, name)));
      LoadCaps(state, fields, mod);
      ASSERT_TRUE(state.Loaded);
      Type(fields, typed);
      EXPECT_EQ(VerdictOf(SaveCaps(state, fields)), verdict::kSaved);
      EXPECT_NE(ReadBytes(xml / "gameconstants.xml").find(">11<"), std::string::npos);
    }
  }
}

TEST_F(SaveCapsTest, SampleModRoundTrip) {
  const auto mod = testing::CopySampleMod(root_);
  LoadCaps(state_, fields_, mod);
  ASSERT_TRUE(state_.Loaded);
  const Row typed = {"15", "50", "44", "38", "30", " 20", " 17", "12"};
  Type(fields_, typed);
  ASSERT_EQ(Save(), verdict::kSaved);
  CapState again;
  MemoryFields shown;
  EXPECT_EQ(VerdictOf(LoadCaps(again, shown, mod)), verdict::kLoaded);
  EXPECT_EQ(shown.All(), typed);
}

}  // namespace
}  // namespace caps
