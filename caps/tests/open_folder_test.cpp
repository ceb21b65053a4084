// FolderToOpen on real folders and files, and the repair of Windows' quoting of a drive root.
#include "caps/front_end.h"
#include "caps/open_folder.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace caps {
namespace {

namespace fs = std::filesystem;

class FolderToOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::absolute(fs::temp_directory_path() / (std::string("musterly-open-") + info->name()));
    fs::remove_all(root_);
    fs::create_directories(root_ / u8"Zo\u00eb Mods" / "data" / "xml");
    std::ofstream(root_ / u8"Zo\u00eb Mods" / "data" / "xml" / "Factions.xml") << "x";
    std::ofstream(root_ / u8"Zo\u00eb Mods" / "data" / "xml" / "notes.txt") << "x";
    std::ofstream(root_ / u8"Zo\u00eb Mods" / "data" / "Factions.xml") << "x";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(FolderToOpenTest, FolderItselfFileItsFolderMissingNothing) {
  const fs::path mod = root_ / u8"Zo\u00eb Mods";
  EXPECT_EQ(FolderToOpen(mod), mod);
  // A trailing separator or a dot step still names the folder.
  EXPECT_EQ(FolderToOpen(mod / ""), mod);
  EXPECT_EQ(FolderToOpen(mod / "data" / ".."), mod);
  // A data file opens the mod whose load reads it, letter case aside; any other file, and a
  // data file's name outside data/xml, the folder that holds it.
  EXPECT_EQ(FolderToOpen(mod / "data" / "xml" / "Factions.xml"), mod);
#ifdef _WIN32
  EXPECT_EQ(FolderToOpen(mod / "DATA" / "XML" / "FACTIONS.XML"), mod);
#endif
  EXPECT_EQ(FolderToOpen(mod / "data" / "xml" / "notes.txt"), mod / "data" / "xml");
  EXPECT_EQ(FolderToOpen(mod / "data" / "Factions.xml"), mod / "data");
  EXPECT_EQ(FolderToOpen(mod / "gone"), std::nullopt);
  EXPECT_EQ(FolderToOpen(mod / "gone" / ""), std::nullopt);
  EXPECT_EQ(FolderToOpen(fs::path()), std::nullopt);
  // A root stays a root.
  EXPECT_EQ(FolderToOpen(root_.root_path()), root_.root_path());
#ifndef _WIN32
  // Beside "data", a "Data" folder the load does not read: its files lead to no mod, until it
  // is the only one.
  fs::create_directories(mod / "Data" / "XML");
  std::ofstream(mod / "Data" / "XML" / "FACTIONS.XML") << "x";
  EXPECT_EQ(FolderToOpen(mod / "Data" / "XML" / "FACTIONS.XML"), mod / "Data" / "XML");
  fs::remove_all(mod / "data");
  EXPECT_EQ(FolderToOpen(mod / "Data" / "XML" / "FACTIONS.XML"), mod);
#endif
}

TEST_F(FolderToOpenTest, RelativePathsAgainstTheWorkingDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(root_);
  const auto folder = FolderToOpen(u8"Zo\u00eb Mods/data");
  const auto file = FolderToOpen(u8"Zo\u00eb Mods/data/xml/Factions.xml");
  const auto here = FolderToOpen(".");
  fs::current_path(before);
  EXPECT_EQ(folder, root_ / u8"Zo\u00eb Mods" / "data");
  EXPECT_EQ(file, root_ / u8"Zo\u00eb Mods");
  EXPECT_EQ(here, root_);
}

TEST(RepairQuotedArgument, GivesBackTheBackslashQuotingAte) {
  // What CommandLineToArgvW makes of Explorer's "C:\" and of a quoted folder with a final backslash.
  EXPECT_EQ(RepairQuotedArgument(L"C:\""), L"C:\\");
  EXPECT_EQ(RepairQuotedArgument(L"D:\\Mods\\Zo\u00eb\""), L"D:\\Mods\\Zo\u00eb\\");
  // "C:\" followed by more: the rest was swallowed into the same argument.
  EXPECT_EQ(RepairQuotedArgument(L"C:\" --version"), L"C:\\");
  // Arguments that came through whole are left alone.
  EXPECT_EQ(RepairQuotedArgument(L"C:\\"), L"C:\\");
  EXPECT_EQ(RepairQuotedArgument(L"C:\\My Mods\\Zo\u00eb"), L"C:\\My Mods\\Zo\u00eb");
  EXPECT_EQ(RepairQuotedArgument(L""), L"");
}

}  // namespace
}  // namespace caps
