// Windows behaviour: the appended "\data\xml\", the file system's own case matching and wide
// paths. The read-only attribute is covered with the save's other tests.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "caps/caps_error.h"
#include "caps/call_table.h"
#include "caps/file_io.h"
#include "caps/front_end.h"
#include "caps/load_caps.h"
#include "caps/open_folder.h"
#include "caps/reasons.h"
#include "caps/save_caps.h"
#include "caps/tests/test_support.h"
#include "caps/tests/windows_files.h"

namespace caps {
namespace {

using testing::ModFiles;
using testing::ReadBytes;
using testing::RemovedRaw;
using testing::SmallMod;
using testing::WriteBytes;
using testing::WriteMod;
using testing::WriteModRaw;
using testing::VerdictOf;
namespace verdict = testing::verdict;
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
  const Outcome outcome = SaveCaps(state_, fields_);
  const std::string constants = ReadBytes(root / "data" / "xml" / "gameconstants.xml");
  std::filesystem::remove_all(root / "data");
  EXPECT_TRUE(state_.Loaded);
  EXPECT_EQ(state_.DataFolderPath.native(), root.native() + L"\\data\\xml\\");
  EXPECT_EQ(VerdictOf(outcome), verdict::kSaved);
  EXPECT_NE(constants.find(">66<"), std::string::npos);
}

TEST_F(WindowsTest, FileSystemMatchesNamesAndSaveKeepsThem) {
  const auto xml = WriteMod(root_ / "mod", SmallMod(),
                            {.data = "DATA", .xml = "Xml", .constants = "GAMECONSTANTS.XML",
                             .factions = "FACTIONS.XML", .expansion = "expansion_FACTIONS.xml"});
  LoadCaps(state_, fields_, root_ / "mod");
  ASSERT_TRUE(state_.Loaded);
  fields_[CapField::kRebelSpace] = "77";
  EXPECT_EQ(VerdictOf(SaveCaps(state_, fields_)), verdict::kSaved);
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
  ASSERT_TRUE(state_.Loaded);
  fields_[CapField::kPlanetCap] = "55";
  EXPECT_EQ(VerdictOf(SaveCaps(state_, fields_)), verdict::kSaved);
  EXPECT_NE(ReadBytes(mod / "data" / "xml" / "gameconstants.xml").find(">55<"), std::string::npos);
}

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
  const RemovedRaw remove_dotted(dotted);
  ASSERT_NO_FATAL_FAILURE(WriteModRaw(dotted, files));
  const Outcome loaded = LoadCaps(state_, fields_, dotted);
  ASSERT_TRUE(state_.Loaded) << loaded.reason;
  EXPECT_EQ(fields_[CapField::kPlanetCap], "11");
  fields_[CapField::kPlanetCap] = "66";
  EXPECT_EQ(VerdictOf(SaveCaps(state_, fields_)), verdict::kSaved);
  EXPECT_EQ(ReadBytes(sibling / "data" / "xml" / "gameconstants.xml"), SmallMod().constants);
  // Every spelling Windows takes names the dotted folder, as a command line or a drop hands it
  // over, never the sibling: each prefix with either separator, forward slashes, and paths from
  // a drive's current folder or from the current drive's root.
  const std::wstring dotted_plain = (root_ / "mod.").native();
  std::wstring forward = dotted_plain;
  std::replace(forward.begin(), forward.end(), L'\\', L'/');
  const std::wstring drive = root_.root_name().native();
  const std::wstring from_root = dotted_plain.substr(drive.size());
  const std::wstring spellings[] = {L"\\\\.\\" + dotted_plain, L"\\\\.\\" + dotted_plain + L"\\", L"//?/" + forward,
                                    L"\\\\?/" + dotted_plain, L"//./" + forward, L"\\??\\" + dotted_plain,
                                    forward, drive + L"mod.", from_root};
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(root_);
  for (const std::wstring& spelling : spellings) {
    SCOPED_TRACE(std::filesystem::path(spelling).string());
    EXPECT_EQ(FolderToOpen(spelling), std::filesystem::path(dotted));
    CapState spelled_state;
    MemoryFields spelled_fields;
    const Outcome spelled_loaded = LoadCaps(spelled_state, spelled_fields, FolderAsGiven(spelling));
    EXPECT_TRUE(spelled_state.Loaded) << spelled_loaded.reason;
    EXPECT_EQ(spelled_fields[CapField::kPlanetCap], "66");
  }
  std::filesystem::current_path(before);
  EXPECT_EQ(WithoutPrefix(L"\\\\.\\pipe\\mod.").native(), L"\\\\.\\pipe\\mod.");
  EXPECT_EQ(WithoutPrefix(L"\\\\.\\UNC\\server\\share").native(), L"\\\\server\\share");
  EXPECT_EQ(WithoutPrefix(L"//?/unc/server/share").native(), L"\\\\server/share");

  std::wstring deep = root_.native();
  // Removed through the prefix: the folder is out of reach of the usual clean-up.
  const RemovedRaw remove_deep(prefix + deep + L"\\a-rather-long-folder-name-" + std::to_wstring(deep.size()));
  while (deep.size() < 300) deep += L"\\a-rather-long-folder-name-" + std::to_wstring(deep.size());
  ASSERT_NO_FATAL_FAILURE(WriteModRaw(prefix + deep, SmallMod()));
  CapState state;
  MemoryFields fields;
  const Outcome deep_loaded = LoadCaps(state, fields, prefix + deep);
  ASSERT_TRUE(state.Loaded) << deep_loaded.reason;
  fields[CapField::kPlanetCap] = "67";
  EXPECT_EQ(VerdictOf(SaveCaps(state, fields)), verdict::kSaved);
}

// A scanner or indexer that opens a data file for a moment (here without letting it be
// replaced) only delays the save; one that holds it longer than the save retries gives the
// saving error, and either way no temporary file stays behind.
TEST_F(WindowsTest, FileHeldOpenByAnotherProgramDelaysTheSave) {
  struct Case {
    const char* name;
    std::chrono::milliseconds held;
    testing::Verdict verdict;
  };
  const Case cases[] = {
      {"held for a moment", std::chrono::milliseconds(400), verdict::kSaved},
      {"held past the retries", std::chrono::milliseconds(3500), verdict::kWriteFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mod = root_ / c.name;
    const auto xml = WriteMod(mod, SmallMod());
    CapState state;
    MemoryFields fields;
    LoadCaps(state, fields, mod);
    ASSERT_TRUE(state.Loaded);
    fields[CapField::kPlanetCap] = "66";
    const std::filesystem::path target = xml / "gameconstants.xml";
    const HANDLE scanner = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
    std::thread let_go([&] {
      std::this_thread::sleep_for(c.held);
      ::CloseHandle(scanner);
    });
    const Outcome outcome = SaveCaps(state, fields);
    let_go.join();
    EXPECT_EQ(VerdictOf(outcome), c.verdict);
    const bool saved = ReadBytes(target).find(">66<") != std::string::npos;
    EXPECT_EQ(saved, c.verdict == verdict::kSaved);
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(xml)) names.push_back(entry.path().filename().native());
    EXPECT_EQ(names.size(), 3u) << std::filesystem::path(names.back()).string();
  }
}

std::size_t Entries(const std::filesystem::path& folder) {
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
  return entries;
}

// The test's own helper program (file_holder.exe, beside this one) as another process, started
// with `arguments` and stopped through its event.
class Holder {
 public:
  explicit Holder(const std::wstring& arguments) {
    static int count = 0;
    event_ = L"Local\\musterly-test-holder-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++count);
    stop_ = ::CreateEventW(nullptr, TRUE, FALSE, event_.c_str());
    const HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, (event_ + L"-ready").c_str());
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::filesystem::path exe = std::filesystem::path(self).parent_path() / "file_holder.exe";
    std::wstring command = L"\"" + exe.native() + L"\" " + arguments + L" " + event_;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &process)) {
      ::CloseHandle(process.hThread);
      process_ = process.hProcess;
      const HANDLE both[] = {ready, process_};
      started_ = ::WaitForMultipleObjects(2, both, FALSE, 20'000) == WAIT_OBJECT_0;
    }
    ::CloseHandle(ready);
  }
  ~Holder() { Stop(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool started() const { return started_; }
  // Sets the helper's event named `suffix` after its own.
  void Signal(const std::wstring& suffix) {
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, (event_ + suffix).c_str());
    ::SetEvent(event);
    ::CloseHandle(event);
  }
  // True once the helper has set its event named `suffix` after its own, within a bounded wait.
  bool WaitFor(const std::wstring& suffix) {
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, (event_ + suffix).c_str());
    const bool set = ::WaitForSingleObject(event, 20'000) == WAIT_OBJECT_0;
    ::CloseHandle(event);
    return set;
  }
  // True once the helper has ended by itself within a bounded wait.
  bool Stop() {
    if (process_ == nullptr) return false;
    ::SetEvent(stop_);
    return Ended();
  }
  // Ends the helper as the system ends a program that crashed or was killed: it lets go of
  // nothing itself. True once it has ended within a bounded wait.
  bool Kill() {
    if (process_ == nullptr) return false;
    ::TerminateProcess(process_, 1);
    return Ended();
  }

 private:
  bool Ended() {
    const bool ended = ::WaitForSingleObject(process_, 20'000) == WAIT_OBJECT_0;
    if (!ended) ::TerminateProcess(process_, 1);
    ::CloseHandle(process_);
    ::CloseHandle(stop_);
    process_ = nullptr;
    return ended;
  }

  std::wstring event_;
  HANDLE stop_ = nullptr;
  HANDLE process_ = nullptr;
  bool started_ = false;
};

// Another program opens every new file in the data folder, the new data file a save has just
// put in place included, for a moment or for seconds, with or without delete sharing, while
// saves go on; a third looks the data file up all the while. Whatever it holds: after each
// save the file holds exactly its old or its new bytes, its name is never empty, and nothing
// the save made stays behind once the next save is done.
TEST_F(WindowsTest, ScannerHoldingNewFilesNeverCostsTheDataFile) {
  struct Case {
    const char* name;
    int hold_ms;
    const wchar_t* share;
    int saves;
  };
  const Case cases[] = {
      {"a moment, read sharing", 30, L"read", 15},
      {"a moment, read and delete sharing", 30, L"read-delete", 15},
      // Longer than a save waits: some saves give up, and must lose nothing when they do.
      {"seconds, read sharing", 2500, L"read", 4},
      {"seconds, read and delete sharing", 2500, L"read-delete", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mod = root_ / c.name;
    const auto xml = WriteMod(mod, SmallMod());
    const std::filesystem::path target = xml / "gameconstants.xml";
    CapState state;
    MemoryFields fields;
    LoadCaps(state, fields, mod);
    ASSERT_TRUE(state.Loaded);
    const std::filesystem::path result = root_ / (std::string(c.name) + ".watched");
    Holder watcher(L"watch \"" + target.native() + L"\" \"" + result.native() + L"\"");
    Holder scanner(L"scan \"" + xml.native() + L"\" " + std::to_wstring(c.hold_ms) + L" " + c.share);
    ASSERT_TRUE(watcher.started() && scanner.started());
    std::string bytes = ReadBytes(target);
    std::string value = "10";
    int saved = 0;
    for (int i = 0; i < c.saves; ++i) {
      const std::string typed = std::to_string(100 + i);
      std::string after = bytes;
      testing::Replace(after, ">" + value + "<", ">" + typed + "<");
      fields[CapField::kPlanetCap] = typed;
      const Outcome outcome = SaveCaps(state, fields);
      const std::string now = ReadBytes(target);
      if (VerdictOf(outcome) == verdict::kSaved) {
        ++saved;
        EXPECT_EQ(now, after) << "save " << i;
        bytes = after;
        value = typed;
      } else {
        EXPECT_EQ(VerdictOf(outcome), verdict::kWriteFailed) << outcome.reason;
        EXPECT_NE(outcome.reason.find("in use by another program"), std::string::npos) << outcome.reason;
        EXPECT_EQ(now, bytes) << "save " << i;
      }
    }
    EXPECT_TRUE(scanner.Stop());
    // The next save, with nobody holding anything.
    fields[CapField::kPlanetCap] = "99";
    EXPECT_EQ(VerdictOf(SaveCaps(state, fields)), verdict::kSaved);
    EXPECT_EQ(Entries(xml), 3u);
    ASSERT_TRUE(watcher.Stop());
    unsigned long long polls = 0;
    unsigned long long missing = 1;
    std::ifstream(result) >> polls >> missing;
    EXPECT_GT(polls, 0u);
    EXPECT_EQ(missing, 0u) << "of " << polls << " look-ups";
    if (c.hold_ms < 100) {
      EXPECT_EQ(saved, c.saves);
    }
    std::cout << c.name << ": " << saved << " of " << c.saves << " saves went through, the name looked up " << polls
              << " times\n";
  }
}

// Another program holds the data file open without delete sharing, so the rename waits; it
// writes the file in that wait. The save compares before every try of the rename: it stops
// before its next try, the other program's bytes stay, and nothing of the save is left. (Where
// the save went on trying, the other program lets go after two more tries, and the rename
// would go through.)
TEST_F(WindowsTest, WriteWhileTheRenameWaitsStopsTheSave) {
  const auto xml = WriteMod(root_ / "mod", SmallMod());
  const std::filesystem::path constants = xml / "gameconstants.xml";
  CapState state;
  MemoryFields fields;
  LoadCaps(state, fields, root_ / "mod");
  ASSERT_TRUE(state.Loaded);
  fields[CapField::kPlanetCap] = "66";
  Holder holder(L"write \"" + constants.native() + L"\"");
  ASSERT_TRUE(holder.started());
  std::future<Outcome> saved;
  {
    testing::CallCounter renames("SetFileInformationByHandle rename");
    saved = std::async(std::launch::async, [&] { return SaveCaps(state, fields); });
    // The rename tried and refused: the save is in its wait.
    EXPECT_TRUE(renames.WaitFor(3));
    holder.Signal(L"-write");
    EXPECT_TRUE(holder.WaitFor(L"-written"));
    const int tried = renames.Count();
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (saved.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready && renames.Count() < tried + 2 &&
           std::chrono::steady_clock::now() < bound) {
    }
    EXPECT_TRUE(holder.Stop());
    ASSERT_EQ(saved.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  const Outcome outcome = saved.get();
  EXPECT_EQ(VerdictOf(outcome), verdict::kChanged) << outcome.reason;
  EXPECT_EQ(ReadBytes(constants), SmallMod().constants + " edited");
  EXPECT_EQ(Entries(xml), 3u);
}

// A file's access rules as text (SDDL), for comparing them before and after a save.
std::wstring AccessRules(const std::filesystem::path& file) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  wchar_t* text = nullptr;
  std::wstring shown;
  if (::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &descriptor) == ERROR_SUCCESS &&
      ::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
    shown = text;
  }
  ::LocalFree(text);
  ::LocalFree(descriptor);
  return shown;
}

// Gives `file` the access rules `sddl`; true when they were set.
bool SetAccessRules(const std::filesystem::path& file, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR given = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &given, nullptr)) return false;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(given, &present, &dacl, &defaulted);
  const bool set = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(file.c_str()), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, dacl, nullptr) == ERROR_SUCCESS;
  ::LocalFree(given);
  return set;
}

// Another program makes the data file read-only, or changes its access rules, while the save
// waits to rename it: the save stops before its next try, as for changed bytes, and the file
// keeps the other program's change and its own bytes. (A save that went on would put the rules
// it copied before the wait, or a file with no read-only attribute, in its place.)
TEST_F(WindowsTest, RulesChangedWhileTheRenameWaitsStopTheSave) {
  struct Case {
    const char* name;
    std::function<bool(const std::filesystem::path&)> change;
  };
  const Case cases[] = {
      {"made read-only", [](const auto& file) { return ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY); }},
      {"everyone may write it", [](const auto& file) { return SetAccessRules(file, L"D:(A;;FA;;;WD)"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto xml = WriteMod(root_ / c.name, SmallMod());
    const std::filesystem::path constants = xml / "gameconstants.xml";
    CapState state;
    MemoryFields fields;
    LoadCaps(state, fields, root_ / c.name);
    ASSERT_TRUE(state.Loaded);
    fields[CapField::kPlanetCap] = "66";
    Holder holder(L"write \"" + constants.native() + L"\"");
    ASSERT_TRUE(holder.started());
    const std::wstring rules_before = AccessRules(constants);
    std::future<Outcome> saved;
    std::wstring rules_changed;
    DWORD attributes_changed = 0;
    {
      testing::CallCounter renames("SetFileInformationByHandle rename");
      saved = std::async(std::launch::async, [&] { return SaveCaps(state, fields); });
      // The rename tried and refused: the save is in its wait.
      EXPECT_TRUE(renames.WaitFor(3));
      EXPECT_TRUE(c.change(constants));
      rules_changed = AccessRules(constants);
      attributes_changed = ::GetFileAttributesW(constants.c_str());
      EXPECT_TRUE(holder.Stop());
      ASSERT_EQ(saved.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    const Outcome outcome = saved.get();
    EXPECT_EQ(VerdictOf(outcome), verdict::kChanged) << outcome.reason;
    EXPECT_EQ(ReadBytes(constants), SmallMod().constants);
    EXPECT_EQ(AccessRules(constants), rules_changed);
    EXPECT_EQ(::GetFileAttributesW(constants.c_str()), attributes_changed);
    EXPECT_TRUE(rules_changed != rules_before || (attributes_changed & FILE_ATTRIBUTE_READONLY) != 0);
    EXPECT_EQ(Entries(xml), 3u);
    ::SetFileAttributesW(constants.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// A save waits to rename while another program holds the data file; a sync client or an
// editor (the holder) puts a byte-identical copy in its place, a new file under the old name,
// and a second save starts. The lock is the name's, not the file's: the second save waits for
// the first, then finds the file changed, and only one save is reported saved, whose value the
// file holds.
TEST_F(WindowsTest, CopySwappedInWhileASaveWaitsLosesNoUpdate) {
  const auto xml = WriteMod(root_ / "mod", SmallMod());
  const std::filesystem::path constants = xml / "gameconstants.xml";
  CapState first_state;
  CapState second_state;
  MemoryFields first;
  MemoryFields second;
  LoadCaps(first_state, first, root_ / "mod");
  LoadCaps(second_state, second, root_ / "mod");
  ASSERT_TRUE(first_state.Loaded && second_state.Loaded);
  first[CapField::kPlanetCap] = "66";
  second[CapField::kPlanetCap] = "67";
  Holder holder(L"swap \"" + constants.native() + L"\"");
  ASSERT_TRUE(holder.started());
  std::future<Outcome> first_saved;
  std::future<Outcome> second_saved;
  {
    testing::CallCounter renames("SetFileInformationByHandle rename");
    first_saved = std::async(std::launch::async, [&] { return SaveCaps(first_state, first); });
    // The rename tried and refused: the first save is in its wait.
    EXPECT_TRUE(renames.WaitFor(3));
    holder.Signal(L"-swap");
    EXPECT_TRUE(holder.WaitFor(L"-swapped"));
    testing::CallCounter locks("CreateMutexW");
    second_saved = std::async(std::launch::async, [&] { return SaveCaps(second_state, second); });
    EXPECT_TRUE(locks.WaitFor(1));
    // Time for the second save to come to its lock and, were it the new file's, take it, pass
    // its check on equal bytes and wait to rename beside the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(holder.Stop());
    ASSERT_EQ(first_saved.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(second_saved.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  const Outcome first_outcome = first_saved.get();
  const Outcome second_outcome = second_saved.get();
  EXPECT_EQ(VerdictOf(first_outcome), verdict::kSaved) << first_outcome.reason;
  EXPECT_EQ(VerdictOf(second_outcome), verdict::kChanged) << second_outcome.reason;
  EXPECT_NE(ReadBytes(constants).find(">66<"), std::string::npos);
  EXPECT_EQ(Entries(xml), 3u);
}

// A save killed while it holds the lock of a file (another process, ended by the system): a
// save waiting for that lock is told it was abandoned, takes it and saves, long before its wait
// runs out. While the holder lives, a save that may not wait at all is refused.
TEST_F(WindowsTest, LockOfAKilledSaveGoesToTheSaveWaitingForIt) {
  const auto xml = WriteMod(root_ / "mod", SmallMod());
  const std::filesystem::path constants = xml / "gameconstants.xml";
  CapState state;
  MemoryFields fields;
  LoadCaps(state, fields, root_ / "mod");
  ASSERT_TRUE(state.Loaded);
  fields[CapField::kPlanetCap] = "66";
  Holder holder(L"lock \"" + constants.native() + L"\"");
  ASSERT_TRUE(holder.started());
  const auto saved_wait = calls::lock_wait;
  calls::lock_wait = std::chrono::milliseconds(0);
  EXPECT_EQ(VerdictOf(SaveCaps(state, fields)), verdict::kWriteFailed);
  EXPECT_EQ(ReadBytes(constants), SmallMod().constants);

  // A wait the test's own bound ends: a lock never let go fails the save, it does not hang.
  calls::lock_wait = std::chrono::seconds(20);
  std::future<Outcome> saved;
  {
    // Told when the save comes to the lock.
    testing::CallCounter lock_calls("CreateMutexW");
    saved = std::async(std::launch::async, [&] { return SaveCaps(state, fields); });
    EXPECT_TRUE(lock_calls.WaitFor(1));
    // Time for the save to open the lock and wait on it: the lock then outlives its holder, and
    // is handed over as abandoned rather than made anew.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(holder.Kill());
    EXPECT_EQ(saved.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    saved.wait();
  }
  calls::lock_wait = saved_wait;
  const Outcome outcome = saved.get();
  EXPECT_EQ(VerdictOf(outcome), verdict::kSaved) << outcome.reason;
  EXPECT_NE(ReadBytes(constants).find(">66<"), std::string::npos);
  EXPECT_EQ(Entries(xml), 3u);
}

// Hidden and System stay on the file a save writes, and so do its access rules; a read-only
// file is still refused.
TEST_F(WindowsTest, SaveKeepsAttributesAndAccessRules) {
  const auto xml = WriteMod(root_ / "mod", SmallMod());
  const std::filesystem::path constants = xml / "gameconstants.xml";
  const std::filesystem::path factions = xml / "Factions.xml";
  ASSERT_TRUE(::SetFileAttributesW(constants.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(::SetFileAttributesW(factions.c_str(), FILE_ATTRIBUTE_HIDDEN));
  // An explicit rule of the file's own: read access for the Guests group.
  ASSERT_TRUE(SetAccessRules(constants, L"D:(A;;FA;;;WD)(A;;FR;;;BG)"));
  const std::wstring rules_before = AccessRules(constants);
  // Wine keeps only what the Unix permission bits can hold, and takes the rule without a word.
  const bool rules_kept_here = rules_before.find(L"BG") != std::wstring::npos;
  if (!rules_kept_here) std::cout << "access rules of a file's own are not kept by this system; not checked\n";

  CapState state;
  MemoryFields fields;
  LoadCaps(state, fields, root_ / "mod");
  ASSERT_TRUE(state.Loaded);
  fields[CapField::kPlanetCap] = "66";
  fields[CapField::kRebelSpace] = "77";
  EXPECT_EQ(VerdictOf(SaveCaps(state, fields)), verdict::kSaved);
  EXPECT_NE(ReadBytes(constants).find(">66<"), std::string::npos);
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
  EXPECT_EQ(::GetFileAttributesW(constants.c_str()) & kept, DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
  EXPECT_EQ(::GetFileAttributesW(factions.c_str()) & kept, DWORD{FILE_ATTRIBUTE_HIDDEN});
  if (rules_kept_here) {
    EXPECT_EQ(AccessRules(constants), rules_before);
  }

  ASSERT_TRUE(::SetFileAttributesW(constants.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  fields[CapField::kPlanetCap] = "67";
  const Outcome outcome = SaveCaps(state, fields);
  ::SetFileAttributesW(constants.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(VerdictOf(outcome), verdict::kWriteFailed);
  EXPECT_NE(outcome.reason.find("is read-only"), std::string::npos) << outcome.reason;
  EXPECT_NE(ReadBytes(constants).find(">66<"), std::string::npos);
}

// Loads the mod and saves its planet cap as 66, then as 67; `check` looks at the data file
// after each save.
void SaveTwice(const std::filesystem::path& mod, const std::function<void(const char* value)>& check) {
  CapState state;
  MemoryFields fields;
  LoadCaps(state, fields, mod);
  ASSERT_TRUE(state.Loaded);
  for (const char* value : {"66", "67"}) {
    SCOPED_TRACE(std::string("after saving ") + value);
    fields[CapField::kPlanetCap] = value;
    EXPECT_EQ(VerdictOf(SaveCaps(state, fields)), verdict::kSaved);
    check(value);
  }
}

// A plain file (no rules of its own) has after a save exactly the access rules it had, which
// under Wine stand for its permission bits.
TEST_F(WindowsTest, SaveKeepsThePlainRules) {
  const auto xml = WriteMod(root_ / "mod", SmallMod());
  const std::filesystem::path constants = xml / "gameconstants.xml";
  const std::wstring rules_before = AccessRules(constants);
  ASSERT_FALSE(rules_before.empty());
  SaveTwice(root_ / "mod", [&](const char* value) {
    EXPECT_NE(ReadBytes(constants).find(std::string(">") + value + "<"), std::string::npos);
    EXPECT_EQ(AccessRules(constants), rules_before);
  });
}

// A save keeps the data file's creation time, read from the open file as any program reads it,
// though the file under the name is a new one.
TEST_F(WindowsTest, SaveKeepsTheCreationTime) {
  const auto xml = WriteMod(root_ / "mod", SmallMod());
  const std::filesystem::path constants = xml / "gameconstants.xml";
  auto created = [](const std::filesystem::path& file) {
    BY_HANDLE_FILE_INFORMATION info{};
    const HANDLE handle = ::CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      ::GetFileInformationByHandle(handle, &info);
      ::CloseHandle(handle);
    }
    return (ULONGLONG{info.ftCreationTime.dwHighDateTime} << 32) | info.ftCreationTime.dwLowDateTime;
  };
  // Made long ago: 1 January 2001.
  constexpr ULONGLONG long_ago = 126227808000000000ull;
  {
    const HANDLE file = ::CreateFileW(constants.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME time{static_cast<DWORD>(long_ago), static_cast<DWORD>(long_ago >> 32)};
    const bool set = ::SetFileTime(file, &time, nullptr, nullptr);
    ::CloseHandle(file);
    ASSERT_TRUE(set);
  }
  // Wine on Linux keeps no creation time of a file's own: it shows the change time, so a
  // creation time can be neither set nor kept there.
  if (created(constants) != long_ago) GTEST_SKIP() << "this system keeps no creation time that can be set";
  SaveTwice(root_ / "mod", [&](const char*) { EXPECT_EQ(created(constants), long_ago); });
}

// What a crash, a power cut or a held file left of an earlier save of a file is removed by the
// next save of that file, which holds its lock; other files stay.
TEST_F(WindowsTest, NextSaveRemovesWhatEarlierSavesLeft) {
  const auto xml = WriteMod(root_ / "mod", SmallMod());
  const char* const left[] = {".gameconstants.xml.musterly-0123456789abcdef",
                              ".GAMECONSTANTS.XML.musterly-fedcba9876543210"};
  const char* const kept[] = {".gameconstants.xml.musterly-notes", ".gameconstants.xml.musterly-Backup",
                              ".Factions.xml.musterly-0123456789abcdef", "gameconstants.xml.musterly-0123456789abcdef",
                              ".gameconstants.xml.musterly-4242-0"};
  for (const char* name : left) WriteBytes(xml / name, "half a file");
  for (const char* name : kept) WriteBytes(xml / name, "someone's");
  ASSERT_TRUE(::SetFileAttributesW((xml / left[1]).c_str(), FILE_ATTRIBUTE_HIDDEN));
  CapState state;
  MemoryFields fields;
  LoadCaps(state, fields, root_ / "mod");
  ASSERT_TRUE(state.Loaded);
  fields[CapField::kPlanetCap] = "66";
  EXPECT_EQ(VerdictOf(SaveCaps(state, fields)), verdict::kSaved);
  for (const char* name : left) EXPECT_FALSE(std::filesystem::exists(xml / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(xml / name)) << name;
}

// A data file another program has open for writing is waited for, as a save waits; one held
// past the wait gives a reason that names it.
TEST_F(WindowsTest, LoadWaitsForAFileHeldOpen) {
  struct Case {
    const char* name;
    std::chrono::milliseconds held;
    bool loads;
  };
  const Case cases[] = {
      {"held for a moment", std::chrono::milliseconds(500), true},
      {"held past the wait", std::chrono::milliseconds(3500), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto xml = WriteMod(root_ / c.name, SmallMod());
    const std::filesystem::path held = xml / "Factions.xml";
    const HANDLE writer = ::CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    std::thread let_go([&] {
      std::this_thread::sleep_for(c.held);
      ::CloseHandle(writer);
    });
    CapState state;
    MemoryFields fields;
    const Outcome outcome = LoadCaps(state, fields, root_ / c.name);
    let_go.join();
    EXPECT_EQ(state.Loaded, c.loads);
    if (!c.loads) {
      EXPECT_EQ(VerdictOf(outcome), verdict::kLoadFailed);
      EXPECT_NE(outcome.reason.find(Shown(held) + " cannot be read: it is in use by another program."),
                std::string::npos)
          << outcome.reason;
    }
  }
}

// A data file that is a link to a file whose path is past 260 characters, which Wine cannot
// name: its end is found, or the file is refused with a reason; the link's own path is never
// taken for its end, where a save would put a plain file in the link's place.
TEST_F(WindowsTest, LinkWhoseEndCannotBeNamedIsNeverTakenForItsEnd) {
  std::wstring deep = root_.native();
  const std::wstring prefix = L"\\\\?\\";
  const RemovedRaw remove_deep(prefix + deep + L"\\a-rather-long-folder-name-" + std::to_wstring(deep.size()));
  while (deep.size() < 300) deep += L"\\a-rather-long-folder-name-" + std::to_wstring(deep.size());
  testing::MakeFoldersRaw(prefix + deep);
  const std::wstring shared = prefix + deep + L"\\Factions.xml";
  ASSERT_TRUE(testing::WriteRaw(shared, SmallMod().factions));
  const auto xml = WriteMod(root_ / "mod", SmallMod());
  const std::filesystem::path link = xml / "Factions.xml";
  std::filesystem::remove(link);
  // Wine says yes and makes none (wine_links.sh makes one from the host there).
  if (!::CreateSymbolicLinkW(link.c_str(), (deep + L"\\Factions.xml").c_str(), 0) ||
      (::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
      ::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no symbolic links made for this user here";
  }
  try {
    const std::optional<std::filesystem::path> real = RealPath(link);
    ASSERT_TRUE(real.has_value());
    EXPECT_NE(*real, link) << "the link's own path taken for its end";
  } catch (const CapsError& error) {
    EXPECT_EQ(error.reason(), reason::LinkEndUnknown(link));
  }
  CapState state;
  MemoryFields fields;
  LoadCaps(state, fields, root_ / "mod");
  if (state.Loaded) {
    fields[CapField::kRebelSpace] = "77";
    SaveCaps(state, fields);
  }
  EXPECT_NE(::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "the link was replaced";
}

// Past 260 characters Wine's final-path call gives up and the kernel's name of the file is
// asked instead (NtQueryObject, which the fault loops' shorter paths never reach): a save that
// cannot name its files there writes nothing, and the next one saves.
TEST_F(WindowsTest, KernelNamesAFilePast260Characters) {
  class FailNames : public testing::CallHook {
   public:
    int Before(const calls::Entry& call) override {
      if (!testing::Is(call, "NtQueryObject")) return 0;
      ++failed;
      return ERROR_NOT_SUPPORTED;
    }
    int failed = 0;
  };
  std::wstring deep = root_.native();
  const std::wstring prefix = L"\\\\?\\";
  const RemovedRaw remove_deep(prefix + deep + L"\\a-rather-long-folder-name-" + std::to_wstring(deep.size()));
  while (deep.size() < 300) deep += L"\\a-rather-long-folder-name-" + std::to_wstring(deep.size());
  ASSERT_NO_FATAL_FAILURE(WriteModRaw(prefix + deep, SmallMod()));
  CapState state;
  MemoryFields fields;
  LoadCaps(state, fields, prefix + deep);
  ASSERT_TRUE(state.Loaded);
  fields[CapField::kPlanetCap] = "67";
  Outcome outcome;
  int failed = 0;
  {
    FailNames fail;
    outcome = SaveCaps(state, fields);
    failed = fail.failed;
  }
  if (failed == 0) GTEST_SKIP() << "the system names files past 260 characters itself";
  EXPECT_EQ(VerdictOf(outcome), verdict::kWriteFailed) << outcome.reason;
  EXPECT_EQ(testing::ReadRaw(prefix + deep + L"\\data\\xml\\gameconstants.xml"), SmallMod().constants);
  EXPECT_EQ(VerdictOf(SaveCaps(state, fields)), verdict::kSaved);
}

// Every spelling of one file takes the one lock: plain, with the "\\?\" prefix, in a path past
// 260 characters, where the system gives no final name to compare.
TEST_F(WindowsTest, EverySpellingOfAFileTakesOneLock) {
  std::wstring deep = root_.native();
  const std::wstring prefix = L"\\\\?\\";
  const RemovedRaw remove_deep(prefix + deep + L"\\a-rather-long-folder-name-" + std::to_wstring(deep.size()));
  while (deep.size() < 300) deep += L"\\a-rather-long-folder-name-" + std::to_wstring(deep.size());
  ASSERT_NO_FATAL_FAILURE(WriteModRaw(prefix + deep, SmallMod()));
  const std::wstring file = L"\\data\\xml\\Factions.xml";
  const std::vector<std::filesystem::path> spellings = {deep + file, prefix + deep + file,
                                                        deep + L"\\.\\data\\..\\" + file.substr(1)};
  const auto saved_wait = calls::lock_wait;
  calls::lock_wait = std::chrono::milliseconds(300);
  for (std::size_t held = 0; held < spellings.size(); ++held) {
    const SaveLock lock = LockForSave({spellings[held]});
    for (std::size_t other = 0; other < spellings.size(); ++other) {
      SCOPED_TRACE(std::to_string(held) + " held, " + std::to_string(other) + " tried");
      // From another thread: a thread does not wait for a lock it holds itself.
      auto tried = std::async(std::launch::async, [&] {
        try {
          LockForSave({spellings[other]});
          return false;
        } catch (const CapsError&) {
          return true;
        }
      });
      EXPECT_TRUE(tried.get()) << "taken while held";
    }
  }
  calls::lock_wait = saved_wait;
}

}  // namespace
}  // namespace caps
