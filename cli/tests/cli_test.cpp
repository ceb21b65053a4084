// musterly-cli against copies of the sample mod and small fixtures: output, exit status and the
// files byte for byte.
#include "cli/cli.h"

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>
#endif

#include <gtest/gtest.h>

#include "caps/front_end.h"
#include "caps/load_caps.h"
#include "caps/memory_fields.h"
#include "caps/outcome.h"
#include "caps/save_caps.h"
#include "caps/tests/test_support.h"
#ifdef _WIN32
#include "caps/tests/windows_files.h"
#endif

namespace musterly_cli {
namespace {

namespace fs = std::filesystem;
using caps::testing::ModFiles;
using caps::testing::ReadBytes;
using caps::testing::Replace;
using caps::testing::SmallMod;
using caps::testing::WriteMod;

struct Result {
  int status;
  std::string out;
  std::string err;
};

Result RunWith(std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = Run(args, out, err);
  return {status, out.str(), err.str()};
}

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// What the program prints for `outcome`: the core's text and nothing more.
std::string Printed(caps::Outcome::Kind kind, caps::Outcome::Message message, std::string reason = {},
                    std::vector<fs::path> written = {}) {
  return caps::MessageText({kind, message, std::move(reason), std::move(written)}) + "\n";
}
// A save that wrote.
std::string PrintedSaved(std::string reason = {}) {
  return Printed(caps::Outcome::Kind::kSaved, caps::Outcome::Message::kSaved, std::move(reason), {"written"});
}
[[maybe_unused]] std::string PrintedLoadFailed(std::string reason) {
  return Printed(caps::Outcome::Kind::kRefused, caps::Outcome::Message::kSelectModFolder, std::move(reason));
}

class CliTest : public caps::testing::TempFolderTest {
 protected:
  // The three files of `mod`, in a fixed order.
  static std::vector<std::string> Files(const fs::path& mod) {
    const fs::path xml = mod / "data" / "xml";
    return {ReadBytes(xml / "gameconstants.xml"), ReadBytes(xml / "Factions.xml"),
            ReadBytes(xml / "Expansion_factions.xml")};
  }
};

TEST_F(CliTest, ShowPrintsTheCaps) {
  const fs::path sample = caps::testing::SampleModFolder();
  Result shown = RunWith({"show", Utf8(sample)});
  EXPECT_EQ(shown.status, kOk);
  // One blank after each name, though the ground values have one before them in the file.
  EXPECT_EQ(shown.out,
            "planet_cap 12\nempire_space 45\nrebel_space 40\nunderworld_space 35\nothers_space 25\n"
            "empire_ground 18\nrebel_ground 16\nunderworld_ground 14\n");
  EXPECT_EQ(shown.err, "");

  // No planetary cap, and a byte above 0x7F in a value: null, and the byte as its Latin-1 letter.
  // Each value as the file holds it, and its number where it is a whole number.
  ModFiles files = SmallMod();
  Replace(files.constants, "Max_Ground_Forces_On_Planet>10</Max_Ground_Forces_On_Planet", "Other>10</Other");
  Replace(files.factions, ">20<", ">2\xe9\"<");
  WriteMod(root_ / "mod", files);
  shown = RunWith({"show", "--json", Utf8(root_ / "mod")});
  EXPECT_EQ(shown.status, kOk);
  EXPECT_EQ(shown.out,
            "{\"planet_cap\": null, \"empire_space\": {\"value\": \"21\", \"number\": 21}, "
            "\"rebel_space\": {\"value\": \"2\xc3\xa9\\\"\", \"number\": null}, "
            "\"underworld_space\": {\"value\": \"23\", \"number\": 23}, \"others_space\": {\"value\": \"22\", \"number\": 22}, "
            "\"empire_ground\": {\"value\": \" 43\", \"number\": 43}, \"rebel_ground\": {\"value\": \" 33\", \"number\": 33}, "
            "\"underworld_ground\": {\"value\": \" 53\", \"number\": 53}, \"others\": ["
            "{\"file\": \"Factions.xml\", \"line\": 15, \"value\": \"22\", \"number\": 22}, "
            "{\"file\": \"Expansion_factions.xml\", \"line\": 9, \"value\": \"24\", \"number\": 24}]}\n");
  shown = RunWith({"show", Utf8(root_ / "mod")});
  EXPECT_EQ(shown.out.substr(0, 13), "planet_cap -\n");
}

TEST_F(CliTest, SetChangesOnlyTheNamedValues) {
  struct SetRow {
    const char* name;
    std::vector<std::string> assignments;
    std::vector<std::pair<std::string, std::string>> constants, factions, expansion;  // replaced texts
  };
  const std::vector<SetRow> rows = {
      {"one value in one line", {"planet_cap=40"}, {{">12<", ">40<"}}, {}, {}},
      {"several",
       {"empire_space=50", "underworld_space=$1F", "rebel_ground= 7"},
       {},
       {{">45<", ">50<"}, {"\t\t3, 16,", "\t\t3, 7,"}},
       {{">35<", ">$1F<"}}},
      // The others value goes into every other faction's line of both files.
      {"all",
       {"planet_cap=1", "empire_space=2", "rebel_space=3", "underworld_space=4", "others_space=5",
        "empire_ground=6", "rebel_ground=7", "underworld_ground=8"},
       {{">12<", ">1<"}},
       {{">45<", ">2<"}, {">40<", ">3<"}, {">25<", ">5<"}, {">25<", ">5<"}, {"\t\t3, 18,", "\t\t3,6,"},
        {"\t\t3, 16,", "\t\t3,7,"}},
       {{">35<", ">4<"}, {">25<", ">5<"}, {"\t\t3, 14,", "\t\t3,8,"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::create_directories(root_ / row.name);
    const fs::path mod = caps::testing::CopySampleMod(root_ / row.name);
    std::vector<std::string> expected = Files(mod);
    for (std::size_t file = 0; file < 3; ++file) {
      for (const auto& [from, to] : (file == 0 ? row.constants : file == 1 ? row.factions : row.expansion)) {
        Replace(expected[file], from, to);
      }
    }
    std::vector<std::string> args = {"set", Utf8(mod)};
    args.insert(args.end(), row.assignments.begin(), row.assignments.end());
    const Result set = RunWith(args);
    EXPECT_EQ(set.status, kOk) << set.err;
    EXPECT_EQ(set.err, PrintedSaved());
    EXPECT_EQ(Files(mod), expected);
  }
}

TEST_F(CliTest, DryRunPrintsTheChangeAndWritesNothing) {
  const fs::path mod = caps::testing::CopySampleMod(root_);
  const std::vector<std::string> before = Files(mod);
  const Result preview = RunWith({"set", "--dry-run", Utf8(mod), "planet_cap=40", "rebel_space=40"});
  EXPECT_EQ(preview.status, kOk);
  // The Rebel cap already holds 40: no change to show there.
  EXPECT_EQ(preview.out,
            "gameconstants.xml:10\n"
            "- \\t<Max_Ground_Forces_On_Planet>12</Max_Ground_Forces_On_Planet>\n"
            "+ \\t<Max_Ground_Forces_On_Planet>40</Max_Ground_Forces_On_Planet>\n");
  EXPECT_EQ(Files(mod), before);
}

// A mod kept with LF breaks: the save gives every line of a file it writes CR LF, and both the
// dry run and the save say how many lines of which file that is; a file not written is not named.
TEST_F(CliTest, SetAndDryRunTellLinesGivenCrLf) {
  ModFiles files = SmallMod();
  files.constants =
      "<?xml version=\"1.0\"?>\n<Constants>\n\t<Max_Ground_Forces_On_Planet>10</Max_Ground_Forces_On_Planet>\n"
      "</Constants>\n";
  Replace(files.factions, "<Factions>\r\n", "<Factions>\n");  // one LF line, in a file not written
  WriteMod(root_ / "mod", files);
  const std::string folder = Utf8(root_ / "mod");
  const std::string note = "4 lines of \"gameconstants.xml\" change their line breaks to CR LF.";
  const Result preview = RunWith({"set", "--dry-run", folder, "planet_cap=7"});
  EXPECT_EQ(preview.status, kOk) << preview.err;
  EXPECT_EQ(preview.out.substr(0, 20), "gameconstants.xml:3\n");
  EXPECT_EQ(preview.err, note + "\n");
  const Result set = RunWith({"set", folder, "planet_cap=7"});
  EXPECT_EQ(set.status, kOk) << set.err;
  EXPECT_EQ(set.err, PrintedSaved(note));
  // Written, the file holds CR LF only: nothing more to say.
  EXPECT_EQ(RunWith({"set", folder, "planet_cap=8"}).err, PrintedSaved());
  // One line without a break at the end of the file is one line.
  files = SmallMod();
  files.constants.pop_back();
  files.constants.pop_back();
  WriteMod(root_ / "mod", files);
  EXPECT_EQ(RunWith({"set", "--dry-run", folder, "planet_cap=9"}).err,
            "1 line of \"gameconstants.xml\" changes its line break to CR LF.\n");
}

// A failed load prints exactly what the core returns: for a mod's data folder, its xml folder or
// a data file, the reason naming the mod folder to use; for any other folder the plain reason,
// one without the files and one with the files that is no mod's data/xml folder.
TEST_F(CliTest, FailedLoadPrintsTheCoresOutcome) {
  WriteMod(root_ / "mod", SmallMod());
  const fs::path xml = root_ / "mod" / "data" / "xml";
  fs::copy(xml, root_ / "flat", fs::copy_options::recursive);
  for (const fs::path& folder : {xml, root_ / "mod" / "data", xml / "Factions.xml", root_ / "flat"}) {
    SCOPED_TRACE(Utf8(folder));
    caps::CapState state;
    caps::MemoryFields fields;
    const caps::Outcome outcome = caps::LoadOpened(state, fields, folder, {});
    const Result shown = RunWith({"show", Utf8(folder)});
    EXPECT_EQ(shown.status, kRefused);
    EXPECT_EQ(shown.err, caps::MessageText(outcome) + "\n");
    const std::string mod = std::string("open the mod folder \"").append(Utf8(root_ / "mod")).append("\"");
    EXPECT_EQ(shown.err.find(mod) != std::string::npos, folder != root_ / "flat") << shown.err;
  }
}

// The messages of a set say what happened to the files, and name the caps as the command line
// does.
TEST_F(CliTest, SetSaysWhatItWroteInTheCapsOwnNames) {
  ModFiles files = SmallMod();
  // An other faction's space cap inside the Empire block: the ground value there cannot grow
  // into it.
  Replace(files.factions, "\t\t3, 43,", "\t\t3, 43<Space_Tactical_Unit_Cap>,5</Space_Tactical_Unit_Cap>");
  WriteMod(root_ / "mod", files);
  WriteMod(root_ / "small", SmallMod());
  const std::string folder = Utf8(root_ / "mod");
  const std::string factions = Utf8(root_ / "mod" / "data" / "xml" / "Factions.xml");
  const std::string integers = "Please enter integers before you save\n\n";
  struct SaidRow {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::vector<SaidRow> rows = {
      // Nothing differs from the files: nothing written, and said so.
      {"the values there already", {"set", Utf8(root_ / "small"), "planet_cap=10", "rebel_space=20"}, kOk, "",
       "changes saved successfully!\n\nNo value changed: no file was written.\n"},
      {"a dry run of the values there already", {"set", "--dry-run", Utf8(root_ / "small"), "planet_cap=10"}, kOk, "",
       "Nothing would change: no file would be written.\n"},
      // Every value that is no whole number, by the name typed, and what a cap takes.
      {"values that are no whole numbers", {"set", folder, "planet_cap=7 ", "empire_space=4 5", "others_space=1,000"},
       kRefused, "",
       integers +
           "Not whole numbers: planet_cap (\"7 \"), empire_space (\"4 5\") and others_space (\"1,000\"). A cap takes a "
           "whole number from -2147483648 to 2147483647, or a hexadecimal one up to $FFFFFFFF ($, x or 0x before its "
           "digits), with blanks allowed before it and nothing after it. No file was written.\n"},
      {"values that would run together", {"set", folder, "empire_ground=7"}, kRefused, "",
       integers + "The values of line 13 of \"" + factions +
           "\" would run into each other, and others_space would not read back as meant; put them on lines of their "
           "own. No file was written.\n"},
  };
  for (const SaidRow& row : rows) {
    SCOPED_TRACE(row.name);
    const Result result = RunWith(row.args);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
  }
  EXPECT_EQ(Files(root_ / "mod"), (std::vector<std::string>{files.constants, files.factions, files.expansion}));
  EXPECT_EQ(Files(root_ / "small"), (std::vector<std::string>{SmallMod().constants, SmallMod().factions, SmallMod().expansion}));
}

TEST_F(CliTest, RefusalsAndUsageErrorsWriteNothing) {
  const fs::path mod = caps::testing::CopySampleMod(root_);
  const std::string folder = Utf8(mod);
  const std::vector<std::string> before = Files(mod);
  struct ErrorRow {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err_starts;
  };
  const std::vector<ErrorRow> rows = {
      // The core refuses: its message, status 1.
      {"not a mod folder", {"set", Utf8(root_), "planet_cap=1"}, kRefused, "Please select a mod folder\n"},
      {"show of no mod folder", {"show", Utf8(root_)}, kRefused, "Please select a mod folder\n"},
      {"not an integer", {"set", folder, "planet_cap=1x"}, kRefused, "Please enter integers before you save\n"},
      {"not an integer in a dry run",
       {"set", "--dry-run", folder, "planet_cap= "},
       kRefused,
       "Please enter integers before you save\n"},
      // Usage errors: nothing read (no message from the core) and nothing written, status 2.
      {"unknown name", {"set", folder, "planet=1"}, kUsage,
       "musterly-cli: unknown cap name 'planet' (the names: planet_cap, empire_space, rebel_space, underworld_space, "
       "others_space, empire_ground, rebel_ground, underworld_ground)\n"},
      {"no =", {"set", folder, "planet_cap", "1"}, kUsage, "musterly-cli: 'planet_cap' has no '='"},
      {"a name twice", {"set", folder, "planet_cap=1", "planet_cap=2"}, kUsage, "musterly-cli: 'planet_cap' is given twice"},
      {"unknown option", {"set", "--force", folder, "planet_cap=1"}, kUsage, "musterly-cli: unknown option '--force'"},
      {"json is for show", {"set", "--json", folder, "planet_cap=1"}, kUsage, "musterly-cli: unknown option '--json'"},
      {"nothing to set", {"set", folder}, kUsage, "musterly-cli: no NAME=VALUE given"},
      {"no command", {}, kUsage, "musterly-cli: no command given"},
      {"unknown command", {"get", folder}, kUsage, "musterly-cli: unknown command 'get'"},
      // The user's words, escaped as every reason escapes them: ESC, BEL and U+009B retitle a terminal.
      {"escaped command", {"get\x1b]0;x\x07\xc2\x9b\xff"}, kUsage,
       "musterly-cli: unknown command 'get\\x1b]0;x\\x07\\x9b\\xff'\n"},
      {"escaped option", {"set", "--\x1b[2J", folder}, kUsage, "musterly-cli: unknown option '--\\x1b[2J'\n"},
      {"escaped name", {"set", folder, "planet\x07=1"}, kUsage, "musterly-cli: unknown cap name 'planet\\x07' ("},
      {"escaped word", {"set", folder, "a\x9b"}, kUsage, "musterly-cli: 'a\\x9b' has no '='"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Result result = RunWith(row.args);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err.substr(0, row.err_starts.size()), row.err_starts) << result.err;
    EXPECT_EQ(Files(mod), before);
  }

  // A cap the files do not have cannot be set.
  ModFiles files = SmallMod();
  Replace(files.constants, "Max_Ground_Forces_On_Planet>10</Max_Ground_Forces_On_Planet", "Other>10</Other");
  WriteMod(root_ / "small", files);
  const Result missing = RunWith({"set", Utf8(root_ / "small"), "planet_cap=5"});
  EXPECT_EQ(missing.status, kRefused);
  EXPECT_EQ(missing.err, "musterly-cli: the files have no planet_cap\n\nNo file was written.\n");

  // A read-only file: the saving error, seen before anything is written (status 1). Some files
  // written before the save stopped mid-write (a full disk) is status 3.
  caps::testing::SetReadOnly(mod / "data/xml/gameconstants.xml", true);
  const Result read_only = RunWith({"set", folder, "planet_cap=5", "rebel_space=41"});
  EXPECT_EQ(read_only.status, kRefused);
  const std::string constants = Utf8(mod / "data" / "xml" / "gameconstants.xml");
  EXPECT_EQ(read_only.err, Printed(caps::Outcome::Kind::kRefused, caps::Outcome::Message::kSavingError,
                                   std::string(1, '"') + constants + "\" is read-only."));
  EXPECT_EQ(Files(mod), before);
  caps::testing::SetReadOnly(mod / "data/xml/gameconstants.xml", false);
  Result partly{};
  {
    const caps::testing::DiskFullAfter disk(1);
    partly = RunWith({"set", folder, "planet_cap=5", "rebel_space=41"});
  }
  EXPECT_EQ(partly.status, kPartlySaved);
  const std::string partly_said = caps::MessageText(
      {caps::Outcome::Kind::kPartlySaved, caps::Outcome::Message::kSavingError, std::string(1, '"') + constants + "\" cannot be written", {}});
  EXPECT_EQ(partly.err.rfind(partly_said, 0), 0u) << partly.err;
  EXPECT_EQ(Files(mod)[0], before[0]);
  EXPECT_NE(Files(mod)[1].find(">41<"), std::string::npos);
}

// Other factions with caps of their own: set of another cap keeps them, a named others_space
// writes every one (even where it equals the first), and --json lists each with its place.
TEST_F(CliTest, OthersKeepTheirValuesUnlessNamed) {
  ModFiles files = SmallMod();
  Replace(files.factions, ">22<", ">15<");
  Replace(files.expansion, ">24<", ">17<");
  WriteMod(root_ / "mod", files);
  const std::string folder = Utf8(root_ / "mod");
  EXPECT_EQ(RunWith({"set", folder, "planet_cap=11"}).status, kOk);
  EXPECT_EQ(Files(root_ / "mod")[2], files.expansion);
  const Result shown = RunWith({"show", "--json", folder});
  EXPECT_NE(shown.out.find("\"others\": [{\"file\": \"Factions.xml\", \"line\": 15, \"value\": \"15\", \"number\": 15}, "
                           "{\"file\": \"Expansion_factions.xml\", \"line\": 9, \"value\": \"17\", \"number\": 17}]}\n"),
            std::string::npos)
      << shown.out;
  EXPECT_EQ(RunWith({"set", folder, "others_space=15"}).status, kOk);
  EXPECT_NE(Files(root_ / "mod")[2].find(">15<"), std::string::npos);
}

// A file whose breaks were doubled (CR CR LF) has an empty line where each ground value stood:
// no cap, shown as such, and refused with where and why.
TEST_F(CliTest, GroundCapOnAnEmptyLineIsRefused) {
  ModFiles files = SmallMod();
  std::string doubled;
  for (const char c : files.factions) doubled += c == '\n' ? std::string("\r\n") : std::string(1, c);
  files.factions = doubled;
  WriteMod(root_ / "mod", files);
  const std::string folder = Utf8(root_ / "mod");
  EXPECT_NE(RunWith({"show", folder}).out.find("\nempire_ground -\nrebel_ground -\nunderworld_ground 53\n"),
            std::string::npos);
  const Result set = RunWith({"set", folder, "rebel_ground=17"});
  EXPECT_EQ(set.status, kRefused);
  EXPECT_EQ(set.err, "musterly-cli: the files have no rebel_ground\n\nLine 10 of \"" +
                         Utf8(root_ / "mod" / "data" / "xml" / "Factions.xml") +
                         "\", which holds the Rebel ground cap, is empty; doubled line breaks (CR CR LF) are the usual "
                         "cause. No file was written.\n");
  EXPECT_EQ(Files(root_ / "mod")[1], files.factions);
}

// Whatever the mod holds prints one line per cap, value or changed line: nothing reaches the
// terminal as a control byte (C1 ones, 0x80 to 0x9F, included), and the escapes read back
// without doubt. Other bytes above 0x7F pass as they are. Names in reasons are escaped too.
TEST_F(CliTest, ShowEscapesControlBytes) {
  ModFiles files = SmallMod();
  Replace(files.factions, ">20<", ">\t2\x1b]0;x\x07\\n\x7f\xe9\x01\x9b<");
  WriteMod(root_ / "mod", files);
  const Result shown = RunWith({"show", Utf8(root_ / "mod")});
  EXPECT_EQ(shown.status, kOk) << shown.err;
  EXPECT_NE(shown.out.find("\nrebel_space \\t2\\x1b]0;x\\x07\\\\n\\x7f\xe9\\x01\\x9b\nunderworld_space 23\n"),
            std::string::npos)
      << shown.out;
  const Result json = RunWith({"show", "--json", Utf8(root_ / "mod")});
  EXPECT_NE(json.out.find("\"rebel_space\": {\"value\": \"\\u0009"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\\u007f\xc3\xa9\\u0001\\u009b\""), std::string::npos) << json.out;

  // A changed line keeps its other bytes, printed escaped.
  Replace(files.constants, "<Max_Ground_Forces_On_Planet>10<", "<Max_Ground_Forces_On_Planet>10<!-- \x1b[31m -->\x85<");
  WriteMod(root_ / "mod", files);
  const Result preview = RunWith({"set", "--dry-run", Utf8(root_ / "mod"), "planet_cap=7"});
  EXPECT_EQ(preview.out, "gameconstants.xml:3\n"
                         "- \\t<Max_Ground_Forces_On_Planet>10<!-- \\x1b[31m -->\\x85</Max_Ground_Forces_On_Planet>\n"
                         "+ \\t<Max_Ground_Forces_On_Planet>7<!-- \\x1b[31m -->\\x85</Max_Ground_Forces_On_Planet>\n");

#ifndef _WIN32
  // A folder named with an escape sequence and a C1 control character (U+009B as UTF-8) and
  // an invalid byte: the reason shows them as escapes.
  const fs::path odd = root_ / "mod\x1b]2;pwned\x07\xc2\x9b\xff";
  const Result missing = RunWith({"show", Utf8(odd)});
  EXPECT_EQ(missing.status, kRefused);
  EXPECT_EQ(missing.err, PrintedLoadFailed(std::string(1, '"') + Utf8(root_) + "/mod\\x1b]2;pwned\\x07\\x9b\\xff\" does not exist."));
#endif
}

TEST_F(CliTest, DoubleDashMakesTheNextWordTheFolder) {
  const fs::path odd = root_ / "a=b";
  WriteMod(odd, SmallMod());
  WriteMod(root_ / "plain", SmallMod());
  const std::string folder = Utf8(odd);
  struct DashRow {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::vector<DashRow> rows = {
      {"show", {"show", "--", folder}, kOk, "planet_cap 10\n", ""},
      {"dry run", {"set", "--dry-run", "--", folder, "planet_cap=7"}, kOk, "gameconstants.xml:3\n", ""},
      // Without "--" the folder reads as an assignment to a cap named like the path.
      {"folder with = without --", {"set", folder, "planet_cap=7"}, kUsage, "", "musterly-cli: unknown cap name"},
      // "--" then NAME=VALUE names a folder, not the current folder's cap.
      {"no assignment after the folder", {"set", "--", "planet_cap=7"}, kUsage, "", "musterly-cli: no NAME=VALUE given"},
      // After a folder, "--" only ends the options.
      {"folder before --", {"set", "--dry-run", Utf8(root_ / "plain"), "--", "planet_cap=7"}, kOk, "gameconstants.xml:3\n", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Result result = RunWith(row.args);
    EXPECT_EQ(result.status, row.status) << result.err;
    EXPECT_EQ(result.out.substr(0, row.out.size()), row.out);
    EXPECT_EQ(result.err.substr(0, row.err.size()), row.err);
  }
  const Result set = RunWith({"set", "--", folder, "planet_cap=7"});
  EXPECT_EQ(set.status, kOk) << set.err;
  EXPECT_NE(ReadBytes(odd / "data/xml/gameconstants.xml").find(">7<"), std::string::npos);
}

#ifndef _WIN32
// The real program as a script starts it: where its current folder or its standard output
// fails, the status says so, and only a reader that went away is not worth a message.
TEST_F(CliTest, ProgramAnswersForItsFolderAndItsOutput) {
  enum class Output { kFile, kDevFull, kClosed, kClosedPipe, kClosedPipeIgnored };
  struct ProcessRow {
    const char* name;
    std::vector<std::string> args;
    bool deleted_folder;
    Output output;
    int status;  // -1: ended by SIGPIPE or with status 1
    std::string err_starts;
  };
  const fs::path mod = caps::testing::CopySampleMod(root_);
  const std::string folder = Utf8(mod);
  const std::string gone = PrintedLoadFailed("The current folder no longer exists.");
  const std::vector<ProcessRow> rows = {
      {"show in a deleted folder", {"show"}, true, Output::kFile, kRefused, gone},
      {"set in a deleted folder", {"set", "planet_cap=1"}, true, Output::kFile, kRefused, gone},
      {"show to a full disk", {"show", folder}, false, Output::kDevFull, kRefused,
       "musterly-cli: could not write the output: "},
      {"json to a full disk", {"show", "--json", folder}, false, Output::kDevFull, kRefused,
       "musterly-cli: could not write the output: "},
      {"dry run to a full disk", {"set", "--dry-run", folder, "planet_cap=40"}, false, Output::kDevFull, kRefused,
       "musterly-cli: could not write the output: "},
      {"show to a closed descriptor", {"show", folder}, false, Output::kClosed, kRefused,
       "musterly-cli: could not write the output: "},
      // A reader that stopped reading: quiet, and not a success.
      {"show to a closed pipe", {"show", folder}, false, Output::kClosedPipe, -1, ""},
      {"show to a closed pipe, SIGPIPE ignored", {"show", folder}, false, Output::kClosedPipeIgnored, kRefused, ""},
      // Nothing to write: a closed descriptor costs nothing.
      {"set with nothing to print", {"set", folder, "planet_cap=12"}, false, Output::kClosed, kOk,
       PrintedSaved()},
      {"show to a file", {"show", folder}, false, Output::kFile, kOk, ""},
  };
  const std::vector<std::string> before = Files(mod);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path cwd = root_ / "cwd";
    fs::create_directories(cwd);
    const fs::path out_file = root_ / "out.txt";
    int err_pipe[2];
    int out_pipe[2];
    ASSERT_EQ(::pipe(err_pipe), 0);
    ASSERT_EQ(::pipe(out_pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(err_pipe[1], STDERR_FILENO);
      switch (row.output) {
        case Output::kFile: ::dup2(::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO); break;
        case Output::kDevFull: ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO); break;
        case Output::kClosed: ::close(STDOUT_FILENO); break;
        case Output::kClosedPipeIgnored: ::signal(SIGPIPE, SIG_IGN); [[fallthrough]];
        case Output::kClosedPipe: ::dup2(out_pipe[1], STDOUT_FILENO); break;
      }
      ::close(out_pipe[0]);
      if (::chdir(cwd.c_str()) != 0 || (row.deleted_folder && ::rmdir(cwd.c_str()) != 0)) ::_exit(99);
      std::vector<char*> argv = {const_cast<char*>(MUSTERLY_CLI)};
      for (const std::string& arg : row.args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(MUSTERLY_CLI, argv.data());
      ::_exit(98);
    }
    ::close(err_pipe[1]);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    // A bounded wait: a hung program fails the row instead of the run.
    int wait_status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(child, &wait_status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &wait_status, 0);
        ADD_FAILURE() << "the program did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string err;
    char buffer[4096];
    for (ssize_t got; (got = ::read(err_pipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<std::size_t>(got));
    ::close(err_pipe[0]);

    if (row.status == -1 && WIFSIGNALED(wait_status)) {
      EXPECT_EQ(WTERMSIG(wait_status), SIGPIPE);
    } else {
      ASSERT_TRUE(WIFEXITED(wait_status)) << "ended by signal " << WTERMSIG(wait_status) << "\n" << err;
      EXPECT_EQ(WEXITSTATUS(wait_status), row.status == -1 ? kRefused : row.status) << err;
    }
    if (row.err_starts.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err.substr(0, row.err_starts.size()), row.err_starts) << err;
    }
    if (row.output == Output::kFile && row.status == kOk) {
      EXPECT_EQ(ReadBytes(out_file).substr(0, 14), "planet_cap 12\n");
    }
    EXPECT_EQ(Files(mod), before);
    fs::remove_all(cwd);
  }
}
#else
TEST_F(CliTest, ProgramAnswersForItsFolderAndItsOutput) {
  GTEST_SKIP() << "closed descriptors, /dev/full and deleted current folders are POSIX cases";
}
#endif

// A folder "mod." beside "mod": the folder named is the one shown and set, with or without a
// separator after it, and the other keeps its bytes. On Windows, where "mod." without the "\\?\"
// prefix reads as "mod", the fixture's own file calls cannot make or remove "mod.": raw ones do.
TEST_F(CliTest, FolderEndingInADotIsTheOneSet) {
  WriteMod(root_ / "mod", SmallMod());
  ModFiles dotted = SmallMod();
  Replace(dotted.constants, ">10<", ">11<");
#ifdef _WIN32
  const std::wstring dotted_folder = caps::testing::Raw(root_ / "mod.");
  const caps::testing::RemovedRaw remove_dotted(dotted_folder);
  ASSERT_NO_FATAL_FAILURE(caps::testing::WriteModRaw(dotted_folder, dotted));
  auto dotted_constants = [&] { return caps::testing::ReadRaw(dotted_folder + L"\\data\\xml\\gameconstants.xml"); };
  const std::vector<std::string> separators = {"", "/", "\\"};
#else
  WriteMod(root_ / "mod.", dotted);
  auto dotted_constants = [&] { return ReadBytes(root_ / "mod." / "data" / "xml" / "gameconstants.xml"); };
  const std::vector<std::string> separators = {"", "/"};
#endif
  auto plain_constants = [&] { return ReadBytes(root_ / "mod" / "data" / "xml" / "gameconstants.xml"); };
  struct Reached {
    std::string folder;
    const char* value;  // its planetary cap
    std::function<std::string()> constants;
    std::function<std::string()> other_constants;
  };
  std::vector<Reached> rows;
  for (const std::string& separator : separators) {
    rows.push_back({Utf8(root_ / "mod.") + separator, "11", dotted_constants, plain_constants});
  }
  rows.push_back({Utf8(root_ / "mod"), "10", plain_constants, dotted_constants});
  const std::vector<std::string> before = Files(root_ / "mod");
  for (const Reached& row : rows) {
    SCOPED_TRACE(row.folder);
    const std::string other = row.other_constants();
    const Result shown = RunWith({"show", row.folder});
    EXPECT_EQ(shown.status, kOk) << shown.err;
    EXPECT_NE(shown.out.find(std::string("planet_cap ") + row.value + "\n"), std::string::npos) << shown.out;
    const Result set = RunWith({"set", row.folder, "planet_cap=77"});
    EXPECT_EQ(set.status, kOk) << set.err;
    EXPECT_NE(row.constants().find(">77<"), std::string::npos);
    EXPECT_EQ(row.other_constants(), other);
    ASSERT_EQ(RunWith({"set", row.folder, std::string("planet_cap=") + row.value}).status, kOk);
  }
  EXPECT_EQ(Files(root_ / "mod"), before);
}

TEST_F(CliTest, HelpAndVersion) {
  EXPECT_EQ(RunWith({"--version"}).out.rfind("musterly-cli 1.", 0), 0u);
  const Result help = RunWith({"--help"});
  EXPECT_EQ(help.status, kOk);
  EXPECT_NE(help.out.find("NAME=VALUE"), std::string::npos);
  EXPECT_EQ(RunWith({"set", "--help"}).status, kOk);
}

}  // namespace
}  // namespace musterly_cli
