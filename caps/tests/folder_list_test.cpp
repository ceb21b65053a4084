// The folder list's contents: the chain down to the opened folder, then its subfolders.
#include "caps/folder_list.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "caps/tests/test_support.h"

namespace caps {
namespace {

namespace fs = std::filesystem;

class FolderListTest : public testing::TempFolderTest {};

std::vector<fs::path> Names(const FolderListing& listing, std::size_t from) {
  std::vector<fs::path> names;
  for (std::size_t i = from; i < listing.entries.size(); ++i) names.push_back(listing.entries[i].name);
  return names;
}

// The first entry of the chain: the root of the opened folder, below the other drives.
std::size_t ChainHead(const FolderListing& listing) {
  std::size_t head = 0;
  while (head < listing.opened_index && !listing.entries[head].on_chain) ++head;
  return head;
}

TEST_F(FolderListTest, ChainThenSubfoldersSortedWithoutRegardToCase) {
  for (const char* sub : {"list/Beta", "list/alpha", "list/.hidden", "list/beta2", "list/ZED"}) {
    fs::create_directories(root_ / sub);
  }
  testing::WriteBytes(root_ / "list" / "a file.txt", "not a folder");
  // A trailing separator names the same folder.
  const FolderListing listing = ListFolder(root_ / "list" / "");
  EXPECT_EQ(listing.opened, root_ / "list");
  ASSERT_EQ(listing.entries[listing.opened_index].path, root_ / "list");
  EXPECT_EQ(listing.entries[listing.opened_index].name, "list");
  EXPECT_EQ(Names(listing, listing.opened_index + 1),
            (std::vector<fs::path>{".hidden", "alpha", "Beta", "beta2", "ZED"}));

  // The chain: the root first, each folder one level deeper, all shown as open folders.
  const std::size_t head = ChainHead(listing);
  EXPECT_EQ(listing.entries[head].path, (root_ / "list").root_path());
  EXPECT_EQ(listing.entries[head].name, (root_ / "list").root_path());
  for (std::size_t i = head; i <= listing.opened_index; ++i) {
    EXPECT_EQ(listing.entries[i].level, static_cast<int>(i - head));
    EXPECT_TRUE(listing.entries[i].on_chain);
    if (i > head) {
      EXPECT_EQ(listing.entries[i].path.parent_path(), listing.entries[i - 1].path.lexically_normal());
    }
  }
  // Subfolders sit one level below the opened folder, and opening one goes there.
  const FolderEntry& beta = listing.entries[listing.opened_index + 3];
  EXPECT_EQ(beta.level, static_cast<int>(listing.opened_index - head) + 1);
  EXPECT_FALSE(beta.on_chain);
  EXPECT_EQ(ListFolder(beta.path).opened, root_ / "list" / "Beta");
}

// The chain down to the opened folder alone has open folder icons: a subfolder, or another
// drive, never looks opened.
TEST_F(FolderListTest, OnlyTheChainIsOpen) {
  fs::create_directories(root_ / "mods" / "modA");
  const FolderListing listing = ListFolder(root_ / "mods");
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    EXPECT_EQ(listing.entries[i].on_chain, ChainHead(listing) <= i && i <= listing.opened_index) << i;
  }
}

TEST_F(FolderListTest, FolderThatCannotBeReadListsNoSubfolders) {
  const FolderListing gone = ListFolder(root_ / "gone");
  EXPECT_EQ(gone.opened_index, gone.entries.size() - 1);
  EXPECT_EQ(gone.entries.back().name, "gone");
  // A relative folder is taken from the working directory.
  EXPECT_EQ(ListFolder(".").opened, fs::current_path());
}

#ifdef _WIN32
// Every drive stands at the top level above the chain, so a mod on another drive is one double
// click on its drive away; the opened folder's drive stands once, heading its chain.
TEST_F(FolderListTest, EveryOtherDriveStandsAboveTheChain) {
  const wchar_t* mapped = _wgetenv(L"MUSTERLY_TEST_DRIVE");
  if (!mapped) GTEST_SKIP() << "no second drive (MUSTERLY_TEST_DRIVE) to list";
  const fs::path second = std::wstring(mapped) + L"\\";
  for (const auto& [start, other] : {std::pair{root_, second}, std::pair{second, root_.root_path()}}) {
    SCOPED_TRACE(start.string());
    const FolderListing listing = ListFolder(start);
    std::vector<fs::path> above;
    std::size_t head = 0;
    for (; head < listing.entries.size() && !listing.entries[head].on_chain; ++head) {
      EXPECT_EQ(listing.entries[head].level, 0);
      EXPECT_EQ(listing.entries[head].name, listing.entries[head].path);
      above.push_back(listing.entries[head].path);
    }
    ASSERT_LT(head, listing.entries.size());
    EXPECT_EQ(listing.entries[head].path, start.root_path());
    EXPECT_EQ(std::count(above.begin(), above.end(), other), 1);
    EXPECT_EQ(std::count(above.begin(), above.end(), start.root_path()), 0);
    EXPECT_TRUE(std::is_sorted(above.begin(), above.end()));
    EXPECT_EQ(ListFolder(other).opened, other);
  }
}

TEST_F(FolderListTest, DriveRootsAndSharesAreOneEntry) {
  FolderListing drive = ListFolder(L"C:\\");
  EXPECT_EQ(drive.opened_index, ChainHead(drive));
  EXPECT_EQ(drive.entries[drive.opened_index].name.native(), L"C:\\");
  FolderListing share = ListFolder(L"\\\\server\\share\\mods\\one");
  const std::size_t head = ChainHead(share);
  ASSERT_EQ(share.entries.size(), head + 3);  // no such share: nothing below it
  EXPECT_EQ(share.entries[head].name.native(), L"\\\\server\\share\\");
  EXPECT_EQ(share.entries[head + 2].path.native(), L"\\\\server\\share\\mods\\one");
}
#endif

}  // namespace
}  // namespace caps
