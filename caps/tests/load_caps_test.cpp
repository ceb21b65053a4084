// The load: values and places found, the scan's block rules, every failure point, file lookup.
#include "caps/load_caps.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "caps/tests/test_support.h"

namespace caps {
namespace {

using testing::ModFiles;
using testing::Replace;
using testing::SmallMod;
using testing::WriteBytes;
using testing::WriteMod;

// Field texts in check order: planet, empire, rebel, underworld, others, then the ground caps
// of Empire, Rebel, Underworld.
using testing::VerdictOf;
using Row = std::vector<std::string>;

class LoadCapsTest : public testing::TempFolderTest {
 protected:
  Outcome Load(const ModFiles& files) {
    WriteMod(root_ / "mod", files);
    return LoadCaps(state_, fields_, root_ / "mod");
  }
  CapState state_;
  MemoryFields fields_;
};

TEST_F(LoadCapsTest, ShowsEightValuesAndRecordsTheirPlaces) {
  WriteMod(root_ / "mod", SmallMod());
  EXPECT_EQ(VerdictOf(LoadCaps(state_, fields_, root_ / "mod")), testing::verdict::kLoaded);
  EXPECT_TRUE(state_.Loaded);
  EXPECT_EQ(fields_.All(), (Row{"10", "21", "20", "23", "22", " 43", " 33", " 53"}));
  EXPECT_EQ(state_.PlanetSlot, (CapSlot{2, 30, 2}));
  EXPECT_EQ(state_.PlanetSlot.TextIn(state_.ConstantsFile.lines), "10");
  EXPECT_EQ(state_.RebelSlot.line, 2u);
  EXPECT_EQ(state_.EmpireSlot.line, 8u);
  EXPECT_EQ(state_.UnderworldSlot.line, 2u);
  EXPECT_EQ(state_.FactionsFile.others, (std::vector<CapSlot>{{14, 26, 2}}));
  EXPECT_EQ(state_.ExpansionFile.others, (std::vector<CapSlot>{{8, 26, 2}}));
  EXPECT_TRUE(state_.ConstantsFile.others.empty());
  EXPECT_EQ(state_.RebelGroundSlot, (CapSlot{6, 4, 3}));
  EXPECT_EQ(state_.RebelGroundSlot.TextIn(state_.FactionsFile.lines), " 33");
}

TEST_F(LoadCapsTest, SkirmishBlockRules) {
  ModFiles files = SmallMod();
  // One line closes the Rebel block and opens the Empire one; a third block adds nothing.
  Replace(files.factions,
          "\t</Land_Skirmish_Unit_Cap_By_Player_Count>\r\n\t<Space_Tactical_Unit_Cap>21</Space_Tactical_Unit_Cap>\r\n"
          "\t<Land_Skirmish_Unit_Cap_By_Player_Count>\r\n",
          "\t<Space_Tactical_Unit_Cap>21</Space_Tactical_Unit_Cap>\r\n"
          "</Land_Skirmish_Unit_Cap_By_Player_Count><Land_Skirmish_Unit_Cap_By_Player_Count>\r\n");
  Replace(files.factions, "</Factions>\r\n",
          "<Land_Skirmish_Unit_Cap_By_Player_Count>\r\n9, 99,\r\n</Land_Skirmish_Unit_Cap_By_Player_Count>\r\n"
          // A block left open at the end of this file does not feed the expansion file's list.
          "<Land_Skirmish_Unit_Cap_By_Player_Count>\r\n");
  // Every block of the expansion file feeds the Underworld list, in order.
  Replace(files.expansion, "\t\t2, 52,\r\n\t\t3, 53,\r\n",
          "</Land_Skirmish_Unit_Cap_By_Player_Count>\r\n<Land_Skirmish_Unit_Cap_By_Player_Count>\r\n7, 57,\r\n8, 58,\r\n");
  const Outcome outcome = Load(files);
  ASSERT_TRUE(state_.Loaded) << outcome.reason;
  // The Rebel block now also holds the Empire space cap line, counted as a value line; the
  // third value of each list is the one shown, where the expansion file's blocks count as one.
  EXPECT_EQ(state_.RebelGroundSlot.TextIn(state_.FactionsFile.lines), " 33");
  EXPECT_EQ(state_.EmpireGroundSlot.TextIn(state_.FactionsFile.lines), " 43");
  EXPECT_EQ(state_.UnderworldGroundSlot.TextIn(state_.ExpansionFile.lines), " 58");
  EXPECT_EQ(fields_.All(), (Row{"10", "21", "20", "23", "22", " 43", " 33", " 58"}));
}

TEST_F(LoadCapsTest, CapLineNeedsBothTagsOnOneLine) {
  ModFiles files = SmallMod();
  // The first space tag's closing tag stands on the next line: no cap line, so 21 is Rebel.
  Replace(files.factions, "<Space_Tactical_Unit_Cap>20</Space_Tactical_Unit_Cap>",
          "<Space_Tactical_Unit_Cap>20\r\n</Space_Tactical_Unit_Cap>");
  Replace(files.factions, "</Factions>", "<Space_Tactical_Unit_Cap>25</Space_Tactical_Unit_Cap>\r\n</Factions>");
  // Likewise an opening planetary tag alone on an earlier line is no planetary line.
  Replace(files.constants, "<Constants>\r\n", "<Constants>\r\n<Max_Ground_Forces_On_Planet>7\r\n");
  Load(files);
  EXPECT_EQ(fields_.All(), (Row{"10", "22", "21", "23", "25", " 43", " 33", " 53"}));
}

TEST_F(LoadCapsTest, MissingNamedCapLeavesItsFieldEmptyAndDisabled) {
  ModFiles files = SmallMod();
  Replace(files.constants, "\t<Max_Ground_Forces_On_Planet>10</Max_Ground_Forces_On_Planet>\r\n", "");
  fields_[CapField::kPlanetCap] = "old";
  Load(files);
  EXPECT_TRUE(state_.Loaded);
  EXPECT_EQ(fields_[CapField::kPlanetCap], "");
  EXPECT_FALSE(fields_.IsEnabled(CapField::kPlanetCap));
  EXPECT_FALSE(state_.PlanetSlot.IsSet());

  Load(SmallMod());
  EXPECT_EQ(fields_[CapField::kPlanetCap], "10");
  EXPECT_TRUE(fields_.IsEnabled(CapField::kPlanetCap));
}

struct FailureRow {
  const char* name;
  void (*edit_text)(ModFiles&);                   // may be null
  void (*edit_disk)(const std::filesystem::path&);  // may be null; runs after the files are written
  Row fields_after;  // "-" marks a field the load never reached
  const char* reason;  // the reason under the message, the mod's folder written as MOD
};

TEST_F(LoadCapsTest, EachFailureShowsOneMessageAndLeavesStateNotLoaded) {
  const std::vector<FailureRow> rows = {
      {"no constants file", nullptr, [](const std::filesystem::path& mod) {
         std::filesystem::remove(mod / "data/xml/gameconstants.xml");
       }, {"-", "-", "-", "-", "-", "-", "-", "-"}, "\"MOD/data/xml/gameconstants.xml\" is missing."},
      {"expansion file is a folder", nullptr, [](const std::filesystem::path& mod) {
         std::filesystem::remove(mod / "data/xml/Expansion_factions.xml");
         std::filesystem::create_directories(mod / "data/xml/Expansion_factions.xml");
       }, {"-", "-", "-", "-", "-", "-", "-", "-"},
       "\"MOD/data/xml/Expansion_factions.xml\" is not a regular file (it is a folder, a pipe or a device)."},
      {"Rebel block has two values", [](ModFiles& f) { Replace(f.factions, "\t\t3, 33,\r\n", ""); },
       nullptr, {"10", "-", "-", "-", "-", " 43", "-", "-"},
       "The Rebel skirmish block of \"MOD/data/xml/Factions.xml\" (line 4) has fewer than three lines."},
      {"Rebel block missing", [](ModFiles& f) {
         Replace(f.factions, "\t<Land_Skirmish_Unit_Cap_By_Player_Count>\r\n\t\t1, 31,\r\n\t\t2, 32,\r\n\t\t3, 33,\r\n"
                             "\t</Land_Skirmish_Unit_Cap_By_Player_Count>\r\n", "");
         Replace(f.factions, "\t<Land_Skirmish_Unit_Cap_By_Player_Count>\r\n\t\t1, 41,\r\n\t\t2, 42,\r\n\t\t3, 43,\r\n"
                             "\t</Land_Skirmish_Unit_Cap_By_Player_Count>\r\n", "");
       }, nullptr, {"10", "-", "-", "-", "-", "-", "-", "-"},
       "\"MOD/data/xml/Factions.xml\" has no skirmish block for Empire."},
      {"Underworld blocks hold two lines in all", [](ModFiles& f) { Replace(f.expansion, "\t\t3, 53,\r\n", ""); },
       nullptr, {"10", "-", "-", "-", "-", " 43", " 33", "-"},
       "The Underworld skirmish blocks of \"MOD/data/xml/Expansion_factions.xml\" hold fewer than three lines in all."},
      {"Empire block has two values", [](ModFiles& f) { Replace(f.factions, "\t\t3, 43,\r\n", ""); },
       nullptr, {"10", "-", "-", "-", "-", "-", "-", "-"},
       "The Empire skirmish block of \"MOD/data/xml/Factions.xml\" (line 10) has fewer than three lines."},
      {"no other faction", [](ModFiles& f) {
         Replace(f.factions, "\t<Space_Tactical_Unit_Cap>22</Space_Tactical_Unit_Cap>\r\n", "");
         Replace(f.expansion, "\t<Space_Tactical_Unit_Cap>24</Space_Tactical_Unit_Cap>\r\n", "");
       }, nullptr, {"10", "21", "20", "23", "-", " 43", " 33", " 53"},
       "Neither factions file has a space cap line for a faction besides Empire, Rebel and Underworld."},
  };
  // A completed load first, so the failure must also take "loaded" away.
  testing::OnEachRowOnALoadedSmallMod(root_, rows, [&](const auto& row, const std::filesystem::path& mod,
                                                      CapState& state, MemoryFields& fields) {
    fields.texts.fill("-");

    ModFiles files = SmallMod();
    if (row.edit_text) row.edit_text(files);
    WriteMod(mod, files);
    if (row.edit_disk) row.edit_disk(mod);
    const Outcome outcome = LoadCaps(state, fields, mod);
    EXPECT_EQ(VerdictOf(outcome), testing::verdict::kLoadFailed);
    EXPECT_FALSE(state.Loaded);
    EXPECT_EQ(fields.All(), row.fields_after);
    std::string reason = row.reason;
    if (const auto at = reason.find("MOD"); at != std::string::npos) reason.replace(at, 3, mod.generic_string());
#ifdef _WIN32
    std::replace(reason.begin(), reason.end(), '/', '\\');
#endif
    EXPECT_EQ(outcome.reason, reason);
  });
}

TEST_F(LoadCapsTest, NotAModFolder) {
  EXPECT_EQ(VerdictOf(LoadCaps(state_, fields_, root_)), testing::verdict::kLoadFailed);
  EXPECT_FALSE(state_.Loaded);
}

#ifndef _WIN32
// On Windows the file system itself matches names without regard to case.
TEST_F(LoadCapsTest, FindsFoldersAndFilesWithoutRegardToCase) {
  const ModFiles files = SmallMod();
  const auto xml = WriteMod(root_ / "mod", files,
                            {.data = "Data", .xml = "XML", .constants = "GAMECONSTANTS.XML",
                             .factions = "factions.xml", .expansion = "EXPANSION_FACTIONS.xml"});
  // An exact match wins over another spelling.
  WriteBytes(xml / "Factions.xml", files.factions);
  LoadCaps(state_, fields_, root_ / "mod");
  ASSERT_TRUE(state_.Loaded);
  EXPECT_EQ(state_.ConstantsFile.path.filename(), "GAMECONSTANTS.XML");
  EXPECT_EQ(state_.FactionsFile.path.filename(), "Factions.xml");
  EXPECT_EQ(state_.ExpansionFile.path.filename(), "EXPANSION_FACTIONS.xml");
}

#endif  // _WIN32

TEST_F(LoadCapsTest, NulByteAndNonAsciiFolder) {
  ModFiles files = SmallMod();
  Replace(files.factions, "<Factions>", std::string("<Factions>\0<!-- \xe9 -->", 20));
  const auto mod = root_ / std::filesystem::path(u8"Modé ÄÖ Мод 模组");
  WriteMod(mod, files);
  LoadCaps(state_, fields_, mod);
  ASSERT_TRUE(state_.Loaded);
  EXPECT_EQ(fields_.All(), (Row{"10", "21", "20", "23", "22", " 43", " 33", " 53"}));
  EXPECT_EQ(state_.FactionsFile.lines.Get(1), std::string("<Factions>\0<!-- \xe9 -->", 20));
}

TEST_F(LoadCapsTest, LoadingTwiceGivesTheSameFields) {
  Load(SmallMod());
  const Row first = fields_.All();
  LoadCaps(state_, fields_, root_ / "mod");
  EXPECT_EQ(fields_.All(), first);
  EXPECT_EQ(state_.FactionsFile.others.size() + state_.ExpansionFile.others.size(), 2u);
}

TEST_F(LoadCapsTest, SampleModShowsItsValues) {
  const Outcome outcome = LoadCaps(state_, fields_, testing::SampleModFolder());
  ASSERT_EQ(VerdictOf(outcome), testing::verdict::kLoaded) << outcome.reason;
  EXPECT_EQ(fields_.All(), (Row{"12", "45", "40", "35", "25", " 18", " 16", " 14"}));
}

}  // namespace
}  // namespace caps
