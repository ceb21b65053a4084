// Windows behaviour: the appended "\data\xml\", the file system's own case matching and wide
// paths. The read-only attribute is covered with the save's other tests.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "caps/load_caps.h"
#include "caps/save_caps.h"
#include "caps/tests/test_support.h"

namespace caps {
namespace {

using testing::ModFiles;
using testing::ReadBytes;
using testing::SmallMod;
using testing::WriteBytes;
using testing::WriteMod;
using Row = std::vector<std::string>;

class WindowsTest : public testing::TempFolderTest {
 protected:
  CapState state_;
  MemoryFields fields_;
};

TEST_F(WindowsTest, DriveRootGivesTwoSeparatorsAndLoads) {
  EXPECT_EQ(DataFolderOf(L"C:\\").native(), L"C:\\\\data\\xml\\");
  EXPECT_EQ(DataFolderOf(L"C:\\mods\\one").native(), L"C:\\mods\\one\\data\\xml\\");

  // A real drive root needs a spare drive letter on an empty scratch folder (make
  // test-windows maps one under Wine; on Windows, "subst Q: <folder>" does).
  const char* drive = std::getenv("MUSTERLY_TEST_DRIVE");
  if (drive == nullptr || *drive == '\0') GTEST_SKIP() << "MUSTERLY_TEST_DRIVE names no scratch drive";
  const std::filesystem::path root = std::string(drive) + "\\";
  WriteMod(root, SmallMod());
  LoadCaps(state_, fields_, root);
  fields_[CapField::kPlanetCap] = "66";
  SaveCaps(state_, fields_);
  const std::string constants = ReadBytes(root / "data" / "xml" / "gameconstants.xml");
  std::filesystem::remove_all(root / "data");
  EXPECT_TRUE(state_.loaded);
  EXPECT_EQ(state_.DataFolderPath.native(), root.native() + L"\\data\\xml\\");
  EXPECT_EQ(fields_.Headlines(), (Row{kSavedMessage}));
  EXPECT_NE(constants.find(">66<"), std::string::npos);
}

TEST_F(WindowsTest, FileSystemMatchesNamesAndSaveKeepsThem) {
  const auto xml = WriteMod(root_ / "mod", SmallMod(),
                            {.data = "DATA", .xml = "Xml", .constants = "GAMECONSTANTS.XML",
                             .factions = "FACTIONS.XML", .expansion = "expansion_FACTIONS.xml"});
  LoadCaps(state_, fields_, root_ / "mod");
  ASSERT_TRUE(state_.loaded);
  fields_[CapField::kRebelSpace] = "77";
  SaveCaps(state_, fields_);
  EXPECT_EQ(fields_.Headlines(), (Row{kSavedMessage}));
  std::vector<std::wstring> names;
  for (const auto& entry : std::filesystem::directory_iterator(xml)) names.push_back(entry.path().filename().native());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"FACTIONS.XML", L"GAMECONSTANTS.XML", L"expansion_FACTIONS.xml"}));
  EXPECT_NE(ReadBytes(xml / "FACTIONS.XML").find(">77<"), std::string::npos);
}

TEST_F(WindowsTest, NonAsciiFolderLoadsAndSaves) {
  const auto mod = root_ / std::filesystem::path(L"Mod\u00e9 \u041c\u043e\u0434 \u6a21\u7ec4");
  WriteMod(mod, SmallMod());
  LoadCaps(state_, fields_, mod);
  ASSERT_TRUE(state_.loaded);
  fields_[CapField::kPlanetCap] = "55";
  SaveCaps(state_, fields_);
  EXPECT_EQ(fields_.Headlines(), (Row{kSavedMessage}));
  EXPECT_NE(ReadBytes(mod / "data" / "xml" / "gameconstants.xml").find(">55<"), std::string::npos);
}

// Writes a mod below `folder`, a path in \\?\ form, with the Windows calls themselves: the
// library's own path handling would normalise the very names under test.
void WriteModRaw(const std::wstring& folder, const testing::ModFiles& files) {
  for (std::size_t at = folder.find(L'\\', 4); at != std::wstring::npos; at = folder.find(L'\\', at + 1)) {
    ::CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
  }
  for (const wchar_t* part : {L"", L"\\data", L"\\data\\xml"}) ::CreateDirectoryW((folder + part).c_str(), nullptr);
  for (const auto& [name, bytes] : {std::pair<const wchar_t*, std::string>{L"gameconstants.xml", files.constants},
                                    {L"Factions.xml", files.factions},
                                    {L"Expansion_factions.xml", files.expansion}}) {
    const HANDLE file = ::CreateFileW((folder + L"\\data\\xml\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
  }
}

// Removes `folder` (in \\?\ form) and all below it with the Windows calls themselves.
void RemoveRaw(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveRaw(path);
      } else {
        ::DeleteFileW(path.c_str());
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(folder.c_str());
}

struct RemovedRaw {
  std::wstring folder;
  ~RemovedRaw() { RemoveRaw(folder); }
};

// A folder whose name ends in a dot is reachable only with the \\?\ prefix: without it Windows
// drops the dot and reaches the sibling. The save writes the folder that was loaded, and a
// path past 260 characters loads and saves too.
TEST_F(WindowsTest, PathsStayThePathsTheyWere) {
  const std::wstring prefix = L"\\\\?\\";
  const std::filesystem::path sibling = root_ / "mod";
  WriteMod(sibling, SmallMod());
  testing::ModFiles files = SmallMod();
  testing::Replace(files.constants, ">10<", ">11<");
  const std::wstring dotted = prefix + (root_ / "mod.").native();
  const RemovedRaw remove_dotted{dotted};
  ASSERT_NO_FATAL_FAILURE(WriteModRaw(dotted, files));
  LoadCaps(state_, fields_, dotted);
  ASSERT_TRUE(state_.loaded) << fields_.messages.front();
  EXPECT_EQ(fields_[CapField::kPlanetCap], "11");
  fields_[CapField::kPlanetCap] = "66";
  SaveCaps(state_, fields_);
  EXPECT_EQ(fields_.Headlines(), (Row{kSavedMessage}));
  EXPECT_EQ(ReadBytes(sibling / "data" / "xml" / "gameconstants.xml"), SmallMod().constants);

  std::wstring deep = root_.native();
  // Removed through the prefix: the folder is out of reach of the usual clean-up.
  const RemovedRaw remove_deep{prefix + deep + L"\\a-rather-long-folder-name-" + std::to_wstring(deep.size())};
  while (deep.size() < 300) deep += L"\\a-rather-long-folder-name-" + std::to_wstring(deep.size());
  ASSERT_NO_FATAL_FAILURE(WriteModRaw(prefix + deep, SmallMod()));
  CapState state;
  MemoryFields fields;
  LoadCaps(state, fields, prefix + deep);
  ASSERT_TRUE(state.loaded) << fields.messages.front();
  fields[CapField::kPlanetCap] = "67";
  SaveCaps(state, fields);
  EXPECT_EQ(fields.Headlines(), (Row{kSavedMessage}));
}

// A scanner or indexer that opens a data file for a moment (here without letting it be
// replaced) only delays the save; one that holds it longer than the save retries gives the
// saving error, and either way no temporary file stays behind.
TEST_F(WindowsTest, FileHeldOpenByAnotherProgramDelaysTheSave) {
  struct Case {
    const char* name;
    std::chrono::milliseconds held;
    std::string message;
  };
  const Case cases[] = {
      {"held for a moment", std::chrono::milliseconds(400), kSavedMessage},
      {"held past the retries", std::chrono::milliseconds(3500), kSavingErrorMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mod = root_ / c.name;
    const auto xml = WriteMod(mod, SmallMod());
    CapState state;
    MemoryFields fields;
    LoadCaps(state, fields, mod);
    ASSERT_TRUE(state.loaded);
    fields[CapField::kPlanetCap] = "66";
    const std::filesystem::path target = xml / "gameconstants.xml";
    const HANDLE scanner = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
    std::thread let_go([&] {
      std::this_thread::sleep_for(c.held);
      ::CloseHandle(scanner);
    });
    SaveCaps(state, fields);
    let_go.join();
    EXPECT_EQ(fields.Headlines(), (Row{c.message}));
    const bool saved = ReadBytes(target).find(">66<") != std::string::npos;
    EXPECT_EQ(saved, c.message == kSavedMessage);
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(xml)) names.push_back(entry.path().filename().native());
    EXPECT_EQ(names.size(), 3u) << std::filesystem::path(names.back()).string();
  }
}

}  // namespace
}  // namespace caps
