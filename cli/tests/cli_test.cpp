// musterly-cli against copies of the sample mod and small fixtures: output, exit status and the
// files byte for byte.
#include "cli/cli.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "caps/save_caps.h"
#include "caps/tests/test_support.h"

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
  EXPECT_EQ(shown.out,
            "planet_cap 12\nempire_space 45\nrebel_space 40\nunderworld_space 35\nothers_space 25\n"
            "empire_ground  18\nrebel_ground  16\nunderworld_ground  14\n");
  EXPECT_EQ(shown.err, "");

  // No planetary cap, and a byte above 0x7F in a value: null, and the byte as its Latin-1 letter.
  ModFiles files = SmallMod();
  Replace(files.constants, "Max_Ground_Forces_On_Planet>10</Max_Ground_Forces_On_Planet", "Other>10</Other");
  Replace(files.factions, ">20<", ">2\xe9\"<");
  WriteMod(root_ / "mod", files);
  shown = RunWith({"show", "--json", Utf8(root_ / "mod")});
  EXPECT_EQ(shown.status, kOk);
  EXPECT_EQ(shown.out,
            "{\"planet_cap\": null, \"empire_space\": \"21\", \"rebel_space\": \"2\xc3\xa9\\\"\", "
            "\"underworld_space\": \"23\", \"others_space\": \"22\", \"empire_ground\": \" 43\", "
            "\"rebel_ground\": \" 33\", \"underworld_ground\": \" 53\"}\n");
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
    EXPECT_EQ(set.err, std::string(caps::kSavedMessage) + "\n");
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
            "- \t<Max_Ground_Forces_On_Planet>12</Max_Ground_Forces_On_Planet>\n"
            "+ \t<Max_Ground_Forces_On_Planet>40</Max_Ground_Forces_On_Planet>\n");
  EXPECT_EQ(Files(mod), before);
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
      {"unknown name", {"set", folder, "planet=1"}, kUsage, "musterly-cli: unknown cap name 'planet'"},
      {"no =", {"set", folder, "planet_cap", "1"}, kUsage, "musterly-cli: 'planet_cap' has no '='"},
      {"a name twice", {"set", folder, "planet_cap=1", "planet_cap=2"}, kUsage, "musterly-cli: 'planet_cap' is given twice"},
      {"unknown option", {"set", "--force", folder, "planet_cap=1"}, kUsage, "musterly-cli: unknown option '--force'"},
      {"json is for show", {"set", "--json", folder, "planet_cap=1"}, kUsage, "musterly-cli: unknown option '--json'"},
      {"nothing to set", {"set", folder}, kUsage, "musterly-cli: no NAME=VALUE given"},
      {"no command", {}, kUsage, "musterly-cli: no command given"},
      {"unknown command", {"get", folder}, kUsage, "musterly-cli: unknown command 'get'"},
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
  EXPECT_EQ(missing.err, "musterly-cli: the files have no planet_cap\n");

  // A read-only file: the saving error, files before it in write order saved.
  fs::permissions(mod / "data/xml/gameconstants.xml",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
  const Result read_only = RunWith({"set", folder, "planet_cap=5"});
  EXPECT_EQ(read_only.status, kRefused);
  EXPECT_EQ(read_only.err, std::string(caps::kSavingErrorMessage) + "\n\n\"" +
                               Utf8(mod / "data/xml/gameconstants.xml") + "\" is read-only.\n");
  EXPECT_EQ(Files(mod)[0], before[0]);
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
