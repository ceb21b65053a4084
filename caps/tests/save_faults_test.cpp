// Every file-system call of a save of the sample mod made to fail in turn, with each error it
// can really return, with the disk filling up from it on, and with the process ending right
// before it. Whatever happens, each data file holds exactly its old or exactly its new bytes,
// and the outcome says which: saved, refused, or partly saved naming the files written.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "caps/caps_error.h"
#include "caps/call_table.h"
#include "caps/file_io.h"
#include "caps/load_caps.h"
#include "caps/save_caps.h"
#include "caps/tests/line_list_support.h"
#include "caps/tests/test_support.h"

namespace caps {
namespace {

namespace fs = std::filesystem;
using testing::Is;
using testing::ReadBytes;
using testing::VerdictOf;
namespace verdict = testing::verdict;
using Row = std::vector<std::string>;

// In write order.
const char* const kFiles[] = {"Factions.xml", "Expansion_factions.xml", "gameconstants.xml"};
const Row kTyped = {"15", "50", "44", "38", "30", " 20", " 17", "12"};
constexpr int kCrashStatus = 99;
#ifndef _WIN32
constexpr uid_t kOtherOwner = 65534;
// An extended attribute the factions file carries, which every save must keep; the other two
// files have none, so both ways are tried.
constexpr char kAttribute[] = "user.musterly-kept";
constexpr char kAttributeValue[] = "team notes";
#endif

// The errors both platforms have, named for what they mean; the name a platform does not use
// is never compiled.
#ifdef _WIN32
#define WINDOWS_OR_POSIX(windows, posix) windows
#else
#define WINDOWS_OR_POSIX(windows, posix) posix
#endif
constexpr int kNoSpace = WINDOWS_OR_POSIX(ERROR_DISK_FULL, ENOSPC);
constexpr int kDenied = WINDOWS_OR_POSIX(ERROR_ACCESS_DENIED, EACCES);
constexpr int kIoError = WINDOWS_OR_POSIX(ERROR_IO_DEVICE, EIO);
constexpr std::string_view kRenameCall = WINDOWS_OR_POSIX("SetFileInformationByHandle rename", "rename");
// What a killed save of the factions file left, which every save of a copy removes: so the
// calls that find and remove it are among every save's.
constexpr char kLeftover[] = ".Factions.xml.musterly-00000000000000aa";

// Errors by the name of the table's entry.
using ErrorTable = std::map<std::string, std::vector<int>, std::less<>>;

// What each call can really fail with.
#ifdef _WIN32
const ErrorTable kErrors = {
    // ERROR_SHARING_VIOLATION: another program holding the file without sharing it (waited for).
    {"CreateFileW", {ERROR_ACCESS_DENIED, ERROR_IO_DEVICE, ERROR_TOO_MANY_OPEN_FILES, ERROR_SHARING_VIOLATION}},
    // ERROR_ACCESS_DENIED: a folder that denies new files.
    {"CreateFileW new", {ERROR_DISK_FULL, ERROR_IO_DEVICE, ERROR_ACCESS_DENIED, ERROR_TOO_MANY_OPEN_FILES}},
    {"ReadFile", {ERROR_IO_DEVICE, ERROR_LOCK_VIOLATION}},
    {"WriteFile", {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, ERROR_IO_DEVICE, ERROR_FILE_TOO_LARGE}},
    {"SetFilePointerEx", {ERROR_IO_DEVICE}},
    {"SetEndOfFile", {ERROR_IO_DEVICE, ERROR_ACCESS_DENIED}},
    {"FlushFileBuffers", {ERROR_DISK_FULL, ERROR_IO_DEVICE}},
    {"CloseHandle", {ERROR_IO_DEVICE}},
    {"GetFileType", {ERROR_IO_DEVICE}},
    {"GetFileSizeEx", {ERROR_IO_DEVICE}},
    {"GetFileAttributesW", {ERROR_ACCESS_DENIED, ERROR_IO_DEVICE}},
    {"GetFileAttributesExW", {ERROR_ACCESS_DENIED, ERROR_IO_DEVICE}},
    {"GetFileInformationByHandle", {ERROR_IO_DEVICE}},
    {"GetFinalPathNameByHandleW", {ERROR_IO_DEVICE, ERROR_NOT_ENOUGH_MEMORY}},
    {"NtQueryObject", {ERROR_NOT_SUPPORTED}},
    {"GetFullPathNameW", {ERROR_NOT_ENOUGH_MEMORY}},
    {"GetSecurityInfo", {ERROR_ACCESS_DENIED, ERROR_IO_DEVICE}},
    {"GetNamedSecurityInfoW", {ERROR_ACCESS_DENIED, ERROR_IO_DEVICE}},
    {"SetSecurityInfo", {ERROR_ACCESS_DENIED, ERROR_IO_DEVICE}},
    // ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED: a target another program holds (waited for).
    {"SetFileInformationByHandle rename", {ERROR_DISK_FULL, ERROR_IO_DEVICE, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}},
    {"SetFileInformationByHandle delete", {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}},
    {"SetFileInformationByHandle times", {ERROR_ACCESS_DENIED, ERROR_IO_DEVICE}},
    {"FindFirstFileExW", {ERROR_ACCESS_DENIED, ERROR_IO_DEVICE}},
    {"FindNextFileW", {ERROR_IO_DEVICE}},
    {"FindClose", {ERROR_INVALID_HANDLE}},
    {"CreateMutexW", {ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY}},
    {"WaitForSingleObject", {ERROR_INVALID_HANDLE}},
    {"ReleaseMutex", {ERROR_NOT_OWNER}},
};
#else
const ErrorTable kErrors = {
    {"stat", {EACCES, EIO, ELOOP, ENOMEM}},
    {"fstat", {EIO, ENOMEM}},
    {"access", {EACCES, EIO, EROFS}},
    {"realpath", {EACCES, EIO, ELOOP}},
    // EWOULDBLOCK: a lease its holder lets go of.
    {"open", {EACCES, EIO, EMFILE, EWOULDBLOCK}},
    // No unnamed files on this file system (EOPNOTSUPP, or EISDIR from an old system): a named
    // one; EACCES, EPERM: a folder that denies new files.
    {"open new", {ENOSPC, EIO, EACCES, EMFILE, EPERM, EDQUOT, EOPNOTSUPP, EISDIR}},
    {"read", {EIO}},
    {"writev", {ENOSPC, EIO, EFBIG, EDQUOT}},
    {"lseek", {EIO}},
    {"ftruncate", {EIO, EFBIG, EPERM}},
    {"fsync", {ENOSPC, EIO, EDQUOT}},
    {"close", {EIO, ENOSPC}},
    {"fchmod", {EIO, EPERM}},
    {"fchown", {EPERM, EIO}},
    // EEXIST: the name was taken meanwhile; another is tried.
    {"linkat", {ENOSPC, EIO, EDQUOT, EEXIST, EMLINK}},
    {"rename", {ENOSPC, EIO, EACCES, EPERM, EBUSY}},
    {"unlinkat", {EACCES, EIO}},
    // Busy once (a wait), interrupted, or a file system without locks (unlocked).
    {"flock", {EWOULDBLOCK, EINTR, ENOLCK}},
    {"fdopendir", {ENOMEM, EMFILE}},
    {"readdir", {EIO}},
    {"closedir", {EBADF}},
    {"getxattr", {EIO, EACCES, ENOMEM}},
    // EPERM: the access list a folder gave the new file cannot be taken off.
    {"fremovexattr", {EPERM, EIO}},
    // EPERM: a security label this user may not set.
    {"attr_copy_fd", {EPERM, ENOSPC, EDQUOT, EIO, ENOTSUP}},
    // ENOTTY: a file system without the flags.
    {"ioctl FS_IOC_GETFLAGS", {ENOTTY, EIO}},
};
#endif

// Failures a save works around, so it still saves: another way (a named temporary file, an
// in-place rewrite), a retry, or a step that is only tried.
bool WorkedAround([[maybe_unused]] const calls::Entry& call, [[maybe_unused]] int error) {
  const std::string_view name = call.name();
#ifdef _WIN32
  if (name == "SetFileInformationByHandle rename") return error == ERROR_SHARING_VIOLATION;
  for (const char* tried : {"SetFileInformationByHandle times", "GetFileAttributesExW", "FindFirstFileExW",
                            "FindNextFileW", "FindClose", "SetFileInformationByHandle delete", "ReleaseMutex"}) {
    if (name == tried) return true;
  }
  return false;
#else
  if (name == "open new") return error == EOPNOTSUPP || error == EISDIR || error == EACCES || error == EPERM;
  if (name == "linkat") return error == EEXIST;
  if (name == "open") return error == EWOULDBLOCK;
  for (const char* tried : {"ioctl FS_IOC_GETFLAGS", "attr_copy_fd", "getxattr", "fremovexattr", "fchown", "flock",
                            "fdopendir", "readdir", "closedir", "unlinkat"}) {
    if (name == tried) return true;
  }
  return false;
#endif
}

// Counts the calls of a save and fails or crashes at one of them.
class Faults : public testing::CallHook {
 public:
  enum class Mode { kCount, kFailOnce, kDiskFull, kCrash };

  Faults(Mode mode, std::size_t at, int error, bool no_temp_files)
      : mode_(mode), at_(at), error_(error), no_temp_files_(no_temp_files) {}

  int Before(const calls::Entry& call) override {
    calls.push_back(&call);
    const std::size_t n = calls.size();
    if (mode_ == Mode::kCrash && n == at_) std::_Exit(kCrashStatus);
    if (mode_ == Mode::kFailOnce && n == at_) return error_;
    if (mode_ == Mode::kDiskFull && n >= at_ && call.needs_room()) return kNoSpace;
    // A folder that denies new files.
    if (no_temp_files_ && Is(call, testing::kNewFileCall)) return kDenied;
    return 0;
  }

  std::vector<const calls::Entry*> calls;

 private:
  Mode mode_;
  std::size_t at_;
  int error_;
  bool no_temp_files_;
};

class SaveFaultsTest : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // The bytes a save without faults writes.
    const fs::path reference = Copy("reference");
    CapState state;
    MemoryFields fields;
    LoadAndType(reference, state, fields);
    ASSERT_EQ(VerdictOf(SaveCaps(state, fields)), verdict::kSaved);
    for (const char* file : kFiles) {
      old_.push_back(ReadBytes(testing::SampleModFolder() / "data/xml" / file));
      new_.push_back(ReadBytes(reference / "data/xml" / file));
      ASSERT_NE(old_.back(), new_.back()) << file;
    }
  }

  fs::path Copy(const std::string& name) {
    const fs::path folder = root_ / name;
    fs::create_directories(folder);
    const fs::path mod = testing::CopySampleMod(folder);
    testing::WriteBytes(mod / "data/xml" / kLeftover, "half a file");
#ifndef _WIN32
    // Permissions of each file's own, which a save must keep; run by the superuser, the files
    // belong to another user too, so handing the new file to its owner is one of the calls.
    const mode_t modes[] = {0640, 0604, 0664};
    for (int i = 0; i < 3; ++i) {
      ::chmod((mod / "data/xml" / kFiles[i]).c_str(), modes[i]);
      if (::geteuid() == 0) (void)!::chown((mod / "data/xml" / kFiles[i]).c_str(), kOtherOwner, kOtherOwner);
    }
    const bool attributed = ::setxattr((mod / "data/xml" / kFiles[0]).c_str(), kAttribute, kAttributeValue,
                                       sizeof kAttributeValue - 1, 0) == 0;
    if (!attributed && !attributes_told_) std::cout << "no user attributes on this file system: not tried\n";
    attributes_told_ = attributes_told_ || !attributed;
#else
    // Access rules of the factions file's own (everyone may change it), which a save gives the
    // new file.
    PSECURITY_DESCRIPTOR rules = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FA;;;WD)", SDDL_REVISION_1, &rules, nullptr);
    ::GetSecurityDescriptorDacl(rules, &present, &dacl, &defaulted);
    ::SetNamedSecurityInfoW(const_cast<wchar_t*>((mod / "data/xml" / kFiles[0]).c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
    ::LocalFree(rules);
#endif
    return mod;
  }

  static void LoadAndType(const fs::path& mod, CapState& state, MemoryFields& fields) {
    LoadCaps(state, fields, mod);
    ASSERT_TRUE(state.Loaded);
    for (std::size_t i = 0; i < kAllCapFields.size(); ++i) fields[kAllCapFields[i]] = kTyped[i];
  }

  static std::size_t CountCalls(const fs::path& mod, bool no_temp_files) {
    CapState state;
    MemoryFields fields;
    LoadAndType(mod, state, fields);
    Faults count(Faults::Mode::kCount, 0, 0, no_temp_files);
    EXPECT_EQ(VerdictOf(SaveCaps(state, fields)), verdict::kSaved);
    return count.calls.size();
  }

  // Each file wholly old or wholly new, the new ones first in write order, with the
  // permissions it had; true when all three are new. At most `strays` other entries.
  bool CheckFolder(const fs::path& mod, std::size_t strays) {
    const fs::path xml = mod / "data/xml";
    bool all_new = true;
    bool seen_old = false;
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(kFiles[i]);
      const std::string bytes = ReadBytes(xml / kFiles[i]);
      const bool is_new = bytes == new_[i];
      EXPECT_TRUE(is_new || bytes == old_[i]) << "mixed or lost bytes, size " << bytes.size();
      EXPECT_FALSE(is_new && seen_old) << "written after a file that was not";
      seen_old = seen_old || !is_new;
      all_new = all_new && is_new;
#ifndef _WIN32
      struct stat st {};
      ::stat((xml / kFiles[i]).c_str(), &st);
      const mode_t modes[] = {0640, 0604, 0664};
      EXPECT_EQ(st.st_mode & 07777, modes[i]);
      if (::geteuid() == 0) {
        EXPECT_EQ(st.st_uid, kOtherOwner);
      }
      if (i == 0 && !attributes_told_) {
        char value[64] = {};
        const ssize_t size = ::getxattr((xml / kFiles[i]).c_str(), kAttribute, value, sizeof value);
        EXPECT_EQ(std::string(value, static_cast<std::size_t>(std::max<ssize_t>(size, 0))), kAttributeValue)
            << "the extended attribute was lost";
      }
#endif
    }
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(xml)) entries += entry.path().filename() != kLeftover;
    EXPECT_LE(entries, 3 + strays);
    return all_new;
  }

  // The three data files of `mod`, with the bytes they hold before and after a save.
  std::vector<testing::FileVersions> DataFiles(const fs::path& mod) const {
    std::vector<testing::FileVersions> files;
    for (std::size_t i = 0; i < 3; ++i) files.push_back({mod / "data/xml" / kFiles[i], old_[i], new_[i]});
    return files;
  }

  // A fresh copy `name` of the sample mod in `mod`, loaded, typed and saved while `hook` stands
  // before the calls.
  void SaveCopyWith(const std::string& name, testing::CallHook&, fs::path& mod, Outcome& outcome) {
    mod = Copy(name);
    CapState state;
    MemoryFields fields;
    ASSERT_NO_FATAL_FAILURE(LoadAndType(mod, state, fields));
    outcome = SaveCaps(state, fields);
  }

  // With the fault gone, the same state saves all three files, and a new load shows the values.
  void CheckRecovers(const fs::path& mod, CapState& state, MemoryFields& fields) {
    EXPECT_EQ(VerdictOf(SaveCaps(state, fields)), verdict::kSaved);
    EXPECT_TRUE(CheckFolder(mod, 0));
    CapState again;
    MemoryFields shown;
    LoadCaps(again, shown, mod);
    EXPECT_EQ(shown.All(), kTyped);
  }

  // One save with `mode` at call `at`; the checks every loop shares.
  void SaveWithFault(const std::string& name, Faults::Mode mode, std::size_t at, int error, bool no_temp_files,
                     bool must_save = false) {
    SCOPED_TRACE(name);
    const fs::path mod = Copy(name);
    CapState state;
    MemoryFields fields;
    ASSERT_NO_FATAL_FAILURE(LoadAndType(mod, state, fields));
    Outcome outcome;
    {
      Faults faults(mode, at, error, no_temp_files);
      outcome = SaveCaps(state, fields);
    }
    const bool all_new = CheckFolder(mod, 0);
    EXPECT_TRUE(testing::WrittenAsSaid(outcome.written, DataFiles(mod)));
    ++kinds_seen_[outcome.kind];
    // A failure the save worked around (a best-effort step) must have written everything.
    if (outcome.kind == Outcome::Kind::kSaved) {
      EXPECT_TRUE(all_new);
    } else {
      EXPECT_FALSE(must_save) << "a failure the save works around stopped it: " << outcome.reason;
      // Partly saved exactly when a file was written before the failure.
      EXPECT_EQ(VerdictOf(outcome), outcome.written.empty() ? verdict::kWriteFailed : verdict::kPartlySaved);
    }
    if (no_temp_files) {
      CheckRecoversInPlace(mod, state, fields);
    } else {
      CheckRecovers(mod, state, fields);
    }
  }

  void CheckRecoversInPlace(const fs::path& mod, CapState& state, MemoryFields& fields) {
    Faults no_temp(Faults::Mode::kCount, 0, 0, true);
    CheckRecovers(mod, state, fields);
  }

  // The kind of each call a save of a fresh copy makes, in order: counted on one copy, listed
  // on another, and the same number both times. `suffix` names the copies.
  void CallsOfASave(const std::string& suffix, bool no_temp_files, std::vector<const calls::Entry*>& kinds) {
    const std::size_t calls = CountCalls(Copy("count" + suffix), no_temp_files);
    {
      CapState state;
      MemoryFields fields;
      LoadAndType(Copy("kinds" + suffix), state, fields);
      Faults count(Faults::Mode::kCount, 0, 0, no_temp_files);
      SaveCaps(state, fields);
      kinds = count.calls;
    }
    ASSERT_EQ(kinds.size(), calls);
  }

  void ErrorLoop(bool no_temp_files) {
    std::vector<const calls::Entry*> kinds;
    ASSERT_NO_FATAL_FAILURE(CallsOfASave("", no_temp_files, kinds));
    const std::size_t calls = kinds.size();
    std::size_t pairs = 0;
    for (std::size_t n = 1; n <= calls; ++n) {
      const auto errors = kErrors.find(kinds[n - 1]->name());
      ASSERT_NE(errors, kErrors.end()) << "call " << n << " has no errors listed: " << kinds[n - 1]->name();
      for (int error : errors->second) {
        ++pairs;
        SaveWithFault("fail " + std::to_string(n) + " (" + kinds[n - 1]->name() + ") error " + std::to_string(error), Faults::Mode::kFailOnce, n,
                      error, no_temp_files, WorkedAround(*kinds[n - 1], error));
      }
      SaveWithFault("disk full from " + std::to_string(n), Faults::Mode::kDiskFull, n, 0, no_temp_files);
    }
    std::cout << (no_temp_files ? "in place: " : "") << calls << " calls per save, " << pairs
              << " (call, error) pairs, " << calls << " disk-full starting points\n";
    // Failures come before, between and after the files' writes.
    for (const Outcome::Kind kind : {Outcome::Kind::kSaved, Outcome::Kind::kRefused, Outcome::Kind::kPartlySaved}) {
      EXPECT_GT(kinds_seen_[kind], 0u) << ::testing::PrintToString(kind);
    }
  }

  std::map<Outcome::Kind, std::size_t> kinds_seen_;
  Row old_;
  Row new_;
  bool attributes_told_ = false;  // set where the file system has no user attributes
};

TEST_F(SaveFaultsTest, EveryCallFailingLeavesEachFileOldOrNew) { ErrorLoop(false); }

// The loops fail each call a save makes, replaced or rewritten in place: every entry of the call
// table must be among them, with the errors it can fail with, or a call could be made that no
// loop tries. Every row of the errors names an entry.
TEST_F(SaveFaultsTest, LoopsReachEveryEntryOfTheCallTable) {
  std::set<std::string_view> reached;
  for (const bool no_temp_files : {false, true}) {
    std::vector<const calls::Entry*> kinds;
    ASSERT_NO_FATAL_FAILURE(CallsOfASave(no_temp_files ? " in place" : "", no_temp_files, kinds));
    for (const calls::Entry* call : kinds) reached.insert(call->name());
  }
  std::set<std::string_view> named;
  for (const calls::Entry* entry : calls::Table()) {
    const std::string_view name = entry->name();
    EXPECT_TRUE(named.insert(name).second) << name << " twice";
    EXPECT_TRUE(kErrors.contains(name)) << name << ": no errors listed";
#ifndef _WIN32
    // Handing the new file to the old one's owner needs a file of another user.
    if (name == "fchown" && ::geteuid() != 0) continue;
    if (name == "attr_copy_fd" && attributes_told_) continue;
#else
    // Asked only where the final-path call gives up (Wine, past 260 characters), which the
    // loops' paths never are; WindowsTest.KernelNamesAFilePast260Characters fails it.
    if (name == "NtQueryObject") continue;
#endif
    EXPECT_TRUE(reached.contains(name)) << name << ": no save of the loops makes this call";
  }
  for (const auto& [name, errors] : kErrors) EXPECT_TRUE(named.contains(name)) << name << ": not in the table";
}

// A folder where no temporary file may be made: the files are rewritten in place.
TEST_F(SaveFaultsTest, EveryCallFailingInPlaceLeavesEachFileOldOrNew) { ErrorLoop(true); }

// Rows the loops found, kept by name so they stay fixed.
TEST_F(SaveFaultsTest, FoundByTheLoops) {
  struct FoundRow {
    const char* name;
    Faults::Mode mode;
    std::string_view call;  // the first call of this entry fails
    int error;
    bool no_temp_files;
  };
  const std::vector<FoundRow> rows = {
      // Was: any failure to make the temporary file fell back to an in-place rewrite, which
      // truncated the file first and lost it on the same full disk.
      {"full disk when the temporary file is made", Faults::Mode::kDiskFull, testing::kNewFileCall, 0, false},
      {"I/O error when the temporary file is made", Faults::Mode::kFailOnce, testing::kNewFileCall, kIoError, false},
      // Was: an in-place rewrite truncated first, so a full disk left the file empty.
      {"full disk in place", Faults::Mode::kDiskFull, testing::kWriteCall, 0, true},
      // Was: an in-place write error left new bytes followed by old ones.
      {"write error in place", Faults::Mode::kFailOnce, testing::kWriteCall, kIoError, true},
      // Found by the loops: a close that failed after the rewritten file was flushed was
      // reported, so the file was new while the save kept its old stamp, and the retry said
      // another program had changed it.
      {"disk full after an in-place rewrite is flushed", Faults::Mode::kDiskFull, testing::kFlushCall, 0, true},
  };
  for (const auto& row : rows) {
    std::vector<const calls::Entry*> kinds;
    ASSERT_NO_FATAL_FAILURE(CallsOfASave(std::string(" ") + row.name, row.no_temp_files, kinds));
    std::size_t at = 1;
    while (at <= kinds.size() && !Is(*kinds[at - 1], row.call)) ++at;
    ASSERT_LE(at, kinds.size()) << row.name;
    SaveWithFault(row.name, row.mode, at, row.error, row.no_temp_files);
  }
}

#ifndef _WIN32
// A file system without unnamed files (or a system that predates them): each new file is made
// under its temporary name at once, and the save goes through, leaving nothing.
// Fails each file's try for an unnamed file with `error` (none when 0); with `fail_close`, also
// the close of the first new file: right after its flush, or, made without a name, right after
// it got one.
struct NoUnnamedFiles : testing::CallHook {
  NoUnnamedFiles(int error_given, bool fail_close_given) : error(error_given), fail_close(fail_close_given) {}
  int error;
  bool fail_close;
  bool tried = false;
  std::vector<std::string_view> calls;
  int Before(const calls::Entry& call) override {
    const bool new_file_closed =
        Is(call, "close") && !calls.empty() && (calls.back() == "fsync" || calls.back() == "linkat");
    calls.push_back(call.name());
    if (fail_close && new_file_closed) {
      fail_close = false;
      return EIO;
    }
    // Each file's first try is for an unnamed file.
    const bool first = Is(call, "open new") && !tried;
    tried = Is(call, "open new");
    return first ? error : 0;
  }
};

TEST_F(SaveFaultsTest, WithoutUnnamedFilesTheTemporaryFileIsNamed) {
  for (const int error : {EOPNOTSUPP, EISDIR}) {
    SCOPED_TRACE(error);
    NoUnnamedFiles no_unnamed(error, false);
    fs::path mod;
    Outcome outcome;
    ASSERT_NO_FATAL_FAILURE(SaveCopyWith("no unnamed files " + std::to_string(error), no_unnamed, mod, outcome));
    EXPECT_EQ(VerdictOf(outcome), verdict::kSaved);
    EXPECT_TRUE(CheckFolder(mod, 0));
    EXPECT_EQ(std::count(no_unnamed.calls.begin(), no_unnamed.calls.end(), "open new"), 6);
    EXPECT_EQ(std::count(no_unnamed.calls.begin(), no_unnamed.calls.end(), "linkat"), 0);
  }
}

// A close of the new file that fails after its bytes were flushed may still mean some are lost
// (a network file system tells only then): the file is not put in place.
TEST_F(SaveFaultsTest, CloseFailingOnTheNewFileKeepsTheOldOne) {
  for (const int error : {0, EOPNOTSUPP}) {
    SCOPED_TRACE(error ? "named" : "unnamed");
    NoUnnamedFiles hook(error, true);
    fs::path mod;
    Outcome outcome;
    ASSERT_NO_FATAL_FAILURE(SaveCopyWith("close fails " + std::to_string(error), hook, mod, outcome));
    EXPECT_FALSE(hook.fail_close) << "no new file was closed";
    EXPECT_EQ(VerdictOf(outcome), verdict::kWriteFailed);
    EXPECT_EQ(ReadBytes(mod / "data/xml" / kFiles[0]), old_[0]);
  }
}

#endif

// The two ways to a rewrite in place: a folder that denies new files, and a file with a second
// name (a hard link), whose names a new file put in its place would part.
struct InPlaceWay {
  const char* name;
  bool denies_new_files;
};
constexpr InPlaceWay kInPlaceWays[] = {{"a folder that denies new files", true}, {"a file with a second name", false}};

// `file` with `bytes`, and for `way` its second name, which must stay the same file.
void WriteForInPlace(const fs::path& file, const std::string& bytes, const InPlaceWay& way) {
  testing::WriteBytes(file, bytes);
  if (way.denies_new_files) return;
  fs::path second = file;
  second += ".second";
  fs::remove(second);
  fs::create_hard_link(file, second);
}

// The bytes of `file`, and its second name's, which must be the same.
std::string InPlaceBytes(const fs::path& file, const InPlaceWay& way) {
  const std::string bytes = ReadBytes(file);
  if (!way.denies_new_files) {
    fs::path second = file;
    second += ".second";
    EXPECT_EQ(ReadBytes(second), bytes) << "the second name was parted from the file";
  }
  return bytes;
}

// An in-place rewrite that makes the file shorter, with a flush failing and the disk full from
// then on: room the file already has can be written, more cannot (what a cut gave back is gone).
// The file stays whole: old when the new bytes never reached the disk, new once they did and
// only the cut's flush failed.
TEST_F(SaveFaultsTest, InPlaceFlushFailingOnAShrinkKeepsTheFileWhole) {
  class FlushFailsThenDiskFull : public testing::CallHook {
   public:
    FlushFailsThenDiskFull(fs::path file, std::uint64_t old_size, int failing_flush, bool denies_new_files)
        : file_(std::move(file)), old_size_(old_size), left_(failing_flush), denies_new_files_(denies_new_files) {}
    FlushFailsThenDiskFull(const FlushFailsThenDiskFull&) = delete;
    FlushFailsThenDiskFull& operator=(const FlushFailsThenDiskFull&) = delete;

    int Before(const calls::Entry& call) override {
      if (Is(call, testing::kNewFileCall) && denies_new_files_) return kDenied;
      if (Is(call, testing::kFlushCall) && left_ > 0 && --left_ == 0) {
        full_ = true;
        return kIoError;
      }
      // The old bytes are written from the start: they need room when the file is shorter.
      const bool fits = Is(call, testing::kWriteCall) && fs::file_size(file_) >= old_size_;
      return full_ && call.needs_room() && !fits ? kNoSpace : 0;
    }

   private:
    fs::path file_;
    std::uint64_t old_size_;
    int left_;
    bool denies_new_files_;
    bool full_ = false;
  };
  struct Case {
    const char* name;
    int failing_flush;
    bool keeps_new;
  };
  const Case cases[] = {
      {"the flush of the new bytes", 1, false},
      {"the flush of the cut", 2, true},
  };
  const std::string old_bytes(64 << 10, 'o');
  const std::string new_bytes = "new and short\r\n";
  for (const InPlaceWay& way : kInPlaceWays) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ", " + c.name);
      const fs::path file = root_ / "shrinks.xml";
      WriteForInPlace(file, old_bytes, way);
      bool saved = true;
      {
        FlushFailsThenDiskFull faults(file, old_bytes.size(), c.failing_flush, way.denies_new_files);
        try {
          testing::ReplaceFile(file, [&](ByteSink& sink) { sink.Write(new_bytes); });
        } catch (const CapsError&) {
          saved = false;
        }
      }
      EXPECT_EQ(saved, c.keeps_new);
      const std::string bytes = InPlaceBytes(file, way);
      EXPECT_EQ(bytes, c.keeps_new ? new_bytes : old_bytes) << "size " << bytes.size();
    }
  }
}

// The same rewrite making the file longer, the disk full from the write on (as the loops have
// it, where even overwriting needs room): what the file grew by never shows as its bytes.
TEST_F(SaveFaultsTest, InPlaceWriteOnAFullDiskLeavesAGrowingFileOld) {
  const fs::path file = root_ / "grows.xml";
  const std::string old_bytes = "old\r\n";
  const std::string new_bytes(64 << 10, 'n');
  auto produce = [&](ByteSink& sink) { sink.Write(new_bytes); };
  for (const InPlaceWay& way : kInPlaceWays) {
    SCOPED_TRACE(way.name);
    WriteForInPlace(file, old_bytes, way);
    std::size_t write_at = 0;
    {
      Faults count(Faults::Mode::kCount, 0, 0, way.denies_new_files);
      testing::ReplaceFile(file, produce);
      const auto write = std::find_if(count.calls.begin(), count.calls.end(),
                                      [](const calls::Entry* call) { return Is(*call, testing::kWriteCall); });
      ASSERT_NE(write, count.calls.end());
      write_at = static_cast<std::size_t>(write - count.calls.begin()) + 1;
    }
    ASSERT_EQ(InPlaceBytes(file, way), new_bytes);
    testing::WriteBytes(file, old_bytes);
    {
      Faults full(Faults::Mode::kDiskFull, write_at, 0, way.denies_new_files);
      EXPECT_THROW(testing::ReplaceFile(file, produce), CapsError);
    }
    const std::string bytes = InPlaceBytes(file, way);
    EXPECT_EQ(bytes, old_bytes) << "size " << bytes.size();
  }
}

// Writes that take only part of what they are asked, as a system may: each goes on from the
// first byte not yet written, so the files hold exactly the new bytes, replaced or rewritten
// in place.
#ifndef _WIN32
TEST_F(SaveFaultsTest, ShortWritesRepeatAndSkipNothing) {
  auto& writev = dynamic_cast<calls::Call<ssize_t(int, const iovec*, int)>&>(testing::EntryNamed("writev"));
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "rewritten in place" : "replaced");
    const fs::path mod = Copy(in_place ? "short in place" : "short");
    CapState state;
    MemoryFields fields;
    ASSERT_NO_FATAL_FAILURE(LoadAndType(mod, state, fields));
    Outcome outcome;
    std::size_t short_writes = 0;
    {
      const Faults in_place_only(Faults::Mode::kCount, 0, 0, in_place);
      // A third of what each write is asked, at least a byte, the pieces cut to it.
      writev.Swap([&](int fd, const iovec* pieces, int count) {
        std::size_t asked = 0;
        for (int i = 0; i < count; ++i) asked += pieces[i].iov_len;
        std::size_t allowed = std::max<std::size_t>(1, asked / 3);
        std::vector<iovec> part(pieces, pieces + count);
        int kept = 0;
        while (kept < count && allowed > 0) {
          part[static_cast<std::size_t>(kept)].iov_len = std::min(part[static_cast<std::size_t>(kept)].iov_len, allowed);
          allowed -= part[static_cast<std::size_t>(kept++)].iov_len;
        }
        ++short_writes;
        return writev.real()(fd, part.data(), kept);
      });
      outcome = SaveCaps(state, fields);
    }
    EXPECT_GT(short_writes, 6u);
    EXPECT_EQ(VerdictOf(outcome), verdict::kSaved);
    EXPECT_TRUE(CheckFolder(mod, 0));
  }
}
#endif

// One file's save in its order: the new bytes written, flushed, renamed into place, and (on
// POSIX, where a rename is durable only then) the folder flushed; nothing of it before the
// bytes are flushed.
TEST_F(SaveFaultsTest, OneFileIsWrittenFlushedRenamedThenItsFolderFlushed) {
  const fs::path mod = Copy("order");
  CapState state;
  MemoryFields fields;
  LoadCaps(state, fields, mod);
  ASSERT_TRUE(state.Loaded);
  fields[CapField::kPlanetCap] = "66";
  std::vector<std::string_view> calls;
  Outcome outcome;
  {
    Faults count(Faults::Mode::kCount, 0, 0, false);
    outcome = SaveCaps(state, fields);
    for (const calls::Entry* call : count.calls) calls.push_back(call->name());
  }
  ASSERT_EQ(VerdictOf(outcome), verdict::kSaved);
  std::vector<std::string_view> order;
  for (const std::string_view call : calls) {
    const bool step = call == testing::kWriteCall || call == testing::kFlushCall || call == kRenameCall;
    if (step && (order.empty() || order.back() != call)) order.push_back(call);
  }
#ifdef _WIN32
  // NTFS journals the rename with the folder: Windows has no folder flush to make.
  const std::vector<std::string_view> expected = {testing::kWriteCall, testing::kFlushCall, kRenameCall};
#else
  // The second flush is the folder's.
  const std::vector<std::string_view> expected = {"writev", "fsync", "rename", "fsync"};
#endif
  EXPECT_EQ(order, expected);
}

// The process ends right before each call: a child process saves, the test checks the folder.
TEST_F(SaveFaultsTest, CrashBeforeEveryCallLeavesEachFileOldOrNew) {
  std::vector<const calls::Entry*> kinds;
  ASSERT_NO_FATAL_FAILURE(CallsOfASave("", false, kinds));
  const std::size_t calls = kinds.size();
  // Where the file system has unnamed files, a new file has a name only from its link to the
  // rename; elsewhere from its making.
  bool unnamed = false;
#ifdef O_TMPFILE
  const int probe = ::open(root_.c_str(), O_TMPFILE | O_RDWR, 0600);
  unnamed = probe >= 0;
  if (unnamed) ::close(probe);
#endif
  EXPECT_EQ(std::any_of(kinds.begin(), kinds.end(), [](const calls::Entry* call) { return Is(*call, "linkat"); }),
            unnamed);
  // Where a death test's child runs the test again from its start (Windows), the checks of
  // the crash points before its own were the parent's: repeated there, they would make the
  // loop's time grow with the square of the calls.
  const bool child = ::testing::internal::InDeathTestChild();
  for (std::size_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE("crash before call " + std::to_string(n));
    const fs::path mod = Copy("crash " + std::to_string(n));
    EXPECT_EXIT(
        {
          CapState state;
          MemoryFields fields;
          LoadAndType(mod, state, fields);
          Faults crash(Faults::Mode::kCrash, n, 0, false);
          SaveCaps(state, fields);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(kCrashStatus), "");
    if (child) continue;
    bool named = !unnamed;
    for (std::size_t i = 0; unnamed && i + 1 < n; ++i) {
      if (Is(*kinds[i], "linkat") || Is(*kinds[i], "rename")) named = Is(*kinds[i], "linkat");
    }
    CheckFolder(mod, named ? 1 : 0);
    // The program started again loads what is there now, and its save goes through. The
    // others field then shows what the first file already holds, so it is named to reach the
    // rest, as a script setting it does.
    CapState state;
    MemoryFields fields;
    ASSERT_NO_FATAL_FAILURE(LoadAndType(mod, state, fields));
    EXPECT_EQ(VerdictOf(SaveCaps(state, fields, OthersField::kWhenEnabled)), verdict::kSaved);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(ReadBytes(mod / "data/xml" / kFiles[i]), new_[i]);
    // Nothing of the killed save is left: it had no name yet, or this save removed it.
    CheckFolder(mod, 0);
  }
  std::cout << calls << " crash points\n";
}

}  // namespace
}  // namespace caps
