// The one text a window shows for each kind of outcome, word for word: the fixed message, the
// reason under it, and the line a window adds about the folders. Every other test judges an
// outcome by its kind and by the disk.
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "caps/front_end.h"
#include "caps/load_caps.h"
#include "caps/outcome.h"
#include "caps/save_caps.h"
#include "caps/tests/test_support.h"

namespace caps {
namespace {

namespace fs = std::filesystem;

// One row's mod, loaded, with the others field of the expansion file apart so a save writes
// all three files.
struct Situation {
  fs::path mod;
  fs::path other;  // a folder beside it, for a list that has another folder open or selected
  CapState state;
  MemoryFields fields;
  fs::path Xml(const char* name) const { return mod / "data" / "xml" / name; }
};

// The parts one after the other. Appended, not concatenated: GCC 12 warns falsely (-Wrestrict)
// on a literal + a string.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text.append(part);
  return text;
}

std::string Quoted(const fs::path& path) { return Cat({"\"", path.string(), "\""}); }

struct TextRow {
  const char* name;
  std::function<Outcome(Situation&)> outcome;
  std::function<std::string(const Situation&)> text;
};

class MessageTextTest : public testing::TempFolderTest {};

// The sentence a save's refusal ends with.
constexpr char kNoFile[] = " No file was written.";

// The hint a failed load of a folder or file inside a mod gives under its reason.
std::string InsideMod(const fs::path& opened, const fs::path& mod) {
  return Cat({"Please select a mod folder\n\n", Quoted(DataFolderOf(opened) / kConstantsFileName), " is missing.\n",
              Quoted(opened), " lies inside a mod: open the mod folder ", Quoted(mod), " and load again."});
}

TEST_F(MessageTextTest, EachOutcomeShowsItsText) {
  constexpr char kSaving[] = "A saving error occured, control if your files have the \"read only\" flag set\n\n";
  const std::vector<TextRow> rows = {
      // Nothing to show: the window stays quiet.
      {"a completed load",
       [](Situation& s) { return LoadOpened(s.state, s.fields, s.mod, s.mod); },
       [](const Situation&) { return std::string(); }},
      {"a preview", [](Situation& s) { return PreviewSave(s.state, s.fields).outcome; },
       [](const Situation&) { return std::string(); }},
      // A failed load, and the line telling which folder a list loaded when another is selected.
      {"a folder without data files",
       [](Situation& s) { return LoadOpened(s.state, s.fields, s.other, s.other); },
       [](const Situation& s) {
         return Cat({"Please select a mod folder\n\n", Quoted(DataFolderOf(s.other) / kConstantsFileName), " is missing."});
       }},
      {"a failed load with another folder selected",
       [](Situation& s) { return LoadOpened(s.state, s.fields, s.other, s.mod); },
       [](const Situation& s) {
         return Cat({"Please select a mod folder\n\n", Quoted(DataFolderOf(s.other) / kConstantsFileName),
                     " is missing.\nThe folder loaded was ", Quoted(s.other), ", the one opened in the list; ",
                     Quoted(s.mod), " is only selected: a double click or Enter opens it."});
       }},
      // A folder or data file inside a mod opened in its stead: the reason names the mod folder.
      {"the data folder",
       [](Situation& s) { return LoadOpened(s.state, s.fields, s.mod / "data", s.mod / "data"); },
       [](const Situation& s) { return InsideMod(s.mod / "data", s.mod); }},
      {"the xml folder",
       [](Situation& s) { return LoadOpened(s.state, s.fields, s.mod / "data" / "xml", {}); },
       [](const Situation& s) { return InsideMod(s.mod / "data" / "xml", s.mod); }},
      {"a data file",
       [](Situation& s) { return LoadOpened(s.state, s.fields, s.Xml("Factions.xml"), {}); },
       [](const Situation& s) { return InsideMod(s.Xml("Factions.xml"), s.mod); }},
      // A save, on its own and as a window names the folder it wrote.
      {"a save",
       [](Situation& s) {
         s.fields.SetText(CapField::kRebelSpace, "7");
         return SaveCaps(s.state, s.fields);
       },
       [](const Situation&) { return std::string("changes saved successfully!"); }},
      {"a save of the folder the list has open",
       [](Situation& s) {
         s.fields.SetText(CapField::kRebelSpace, "7");
         return SaveNamingFolder(s.state, s.fields, s.mod);
       },
       [](const Situation& s) {
         return Cat({"changes saved successfully!\n\nSaved into the mod folder ", Quoted(s.mod), "."});
       }},
      {"a save while the list has another folder open",
       [](Situation& s) {
         s.fields.SetText(CapField::kRebelSpace, "7");
         return SaveNamingFolder(s.state, s.fields, s.other);
       },
       [](const Situation& s) {
         return Cat({"changes saved successfully!\n\nSaved into the mod folder ", Quoted(s.mod), ", the one loaded, not ",
                     Quoted(s.other), ", which the folder list has open."});
       }},
      // Nothing differed, so nothing was written: no folder to name.
      {"a save with no value changed", [](Situation& s) { return SaveNamingFolder(s.state, s.fields, s.mod); },
       [](const Situation&) { return std::string("changes saved successfully!\n\nNo value changed: no file was written."); }},
      // Refusals: no folder line, and the sentence that nothing was written.
      {"two fields that are no integers",
       [](Situation& s) {
         s.fields.SetText(CapField::kEmpireSpace, "4 5");
         s.fields.SetText(CapField::kOthersSpace, "1,000");
         return SaveNamingFolder(s.state, s.fields, s.mod);
       },
       [](const Situation&) {
         return Cat({"Please enter integers before you save\n\nNot whole numbers: the Empire space cap (\"4 5\") and the "
                     "others space cap (\"1,000\"). A cap takes a whole number from -2147483648 to 2147483647, or a "
                     "hexadecimal one up to $FFFFFFFF ($, x or 0x before its digits), with blanks allowed before it and "
                     "nothing after it.",
                     kNoFile});
       }},
      {"no completed load",
       [](Situation& s) {
         CapState fresh;
         return SaveNamingFolder(fresh, s.fields, s.mod);
       },
       [](const Situation&) {
         return Cat({"Please load a mod folder before you save\n\nNo mod folder has been loaded yet, or the last load failed.",
                     kNoFile});
       }},
      {"another program's change",
       [](Situation& s) {
         testing::WriteBytes(s.Xml("Factions.xml"), "edited\r\n");
         s.fields.SetText(CapField::kRebelSpace, "7");
         return SaveNamingFolder(s.state, s.fields, s.mod);
       },
       [](const Situation& s) {
         return Cat({"Please load again before you save: the files were changed by another program\n\n",
                     Quoted(s.Xml("Factions.xml")), " was changed by another program since it was loaded or saved.", kNoFile});
       }},
      {"a full disk at the first file",
       [](Situation& s) {
         s.fields.SetText(CapField::kRebelSpace, "7");
         const testing::DiskFullAfter full(0);
         return SaveNamingFolder(s.state, s.fields, s.mod);
       },
       [&](const Situation& s) {
         return Cat({kSaving, Quoted(s.Xml("Factions.xml")), " cannot be written: the disk is full.", kNoFile});
       }},
      // Stopped part-way: the files already written, and the folder they are in.
      {"a full disk at the second file",
       [](Situation& s) {
         s.fields.SetText(CapField::kRebelSpace, "7");
         s.fields.SetText(CapField::kOthersSpace, "8");
         const testing::DiskFullAfter full(1);
         return SaveNamingFolder(s.state, s.fields, s.mod);
       },
       [&](const Situation& s) {
         return Cat({kSaving, Quoted(s.Xml("Expansion_factions.xml")),
                     " cannot be written: the disk is full. Already saved before that: ", Quoted(s.Xml("Factions.xml")),
                     ".\nSaved into the mod folder ", Quoted(s.mod), "."});
       }},
  };
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.name);
    Situation s;
    s.mod = root_ / row.name / "mod";
    s.other = root_ / row.name / "other";
    fs::create_directories(s.other);
    ASSERT_NO_FATAL_FAILURE(testing::LoadSmallMod(s.mod, s.state, s.fields));
    EXPECT_EQ(MessageText(row.outcome(s)), row.text(s));
  }
}

}  // namespace
}  // namespace caps
