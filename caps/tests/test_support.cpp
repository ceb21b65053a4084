// Shared test helpers.
#include "caps/tests/test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "caps/load_caps.h"

namespace caps {

// Builds the mods that tests load and save, watches or fails the program's system calls, and
// checks what a save left on disk. A fixture makes an empty folder per test, the mod writers fill
// it with known bytes, and edits are made on the in-memory copy before it is written. Hooks sit in
// the process-wide call table while their object lives, so a test creates one just around the
// calls it wants to affect. Results are then compared as verdicts and as raw file bytes, with
// printers that make a failed comparison readable.
void PrintTo(Outcome::Kind kind, std::ostream* out) {
  constexpr const char* kNames[] = {"kLoaded", "kPreviewed", "kSaved", "kRefused", "kPartlySaved"};
  *out << kNames[static_cast<std::size_t>(kind)];
}

void PrintTo(Outcome::Message message, std::ostream* out) {
  // Indexed by the enumerator's value, so the names must stay in the enum's order and a new
  // enumerator needs a name here, or the lookup reads past the end.
  constexpr const char* kNames[] = {"kNone",        "kSelectModFolder", "kEnterIntegers", "kLoadFirst",
                                    "kSavingError", "kSaved",           "kFilesChanged"};
  *out << kNames[static_cast<std::size_t>(message)];
}

}  // namespace caps

namespace caps::testing {

// Drops the reason text, so a test that cares about the wording compares it separately.
Verdict VerdictOf(const Outcome& outcome) { return {outcome.kind, outcome.message}; }

void PrintTo(const Verdict& verdict, std::ostream* out) {
  // Argument-dependent lookup finds the two overloads in caps, because Outcome lives there.
  PrintTo(verdict.kind, out);
  *out << " with ";
  PrintTo(verdict.message, out);
}

::testing::AssertionResult WrittenAsSaid(const std::vector<std::filesystem::path>& written,
                                         const std::vector<FileVersions>& files) {
  std::size_t named = 0;
  for (const FileVersions& file : files) {
    // Compares file identity rather than spelling, so a relative and an absolute path to one file
    // match. An error, such as a missing file, counts as no match.
    const auto same = [&](const std::filesystem::path& path) {
      std::error_code error;
      return std::filesystem::equivalent(path, file.path, error);
    };
    const bool is_written = std::any_of(written.begin(), written.end(), same);
    named += is_written ? 1 : 0;
    const std::string bytes = ReadBytes(file.path);
    if (bytes != (is_written ? file.new_bytes : file.old_bytes)) {
      return ::testing::AssertionFailure() << file.path << (is_written ? " is named as written" : " is not named as written")
                                           << " but holds " << (bytes == file.new_bytes   ? "the new bytes"
                                                                : bytes == file.old_bytes ? "the old bytes"
                                                                                          : "other bytes");
    }
  }
  // Catches names that match no known file, and one file named twice: two names for the same file
  // give a size of 2 but only 1 in `named`.
  if (named != written.size()) {
    return ::testing::AssertionFailure() << written.size() << " files named as written, " << named << " of them known";
  }
  return ::testing::AssertionSuccess();
}

#ifdef _WIN32
// The Windows runtime buffers stderr that goes to a file, and an aborting test program would
// take its last words with it (the reason of a std::terminate, a failed check of the test
// framework's).
[[maybe_unused]] const int kStderrUnbuffered = std::setvbuf(stderr, nullptr, _IONBF, 0);
#endif

// Changes the first occurrence only. When `from` is absent the assertion fails and returns from
// here with the text unchanged, but the caller carries on.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  // Binary mode keeps the \r\n line ends as given on Windows too, which byte comparisons depend
  // on.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as empty, so this alone does not tell a missing file from an
// empty one.
std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SetReadOnly(const std::filesystem::path& path, bool read_only) {
  namespace fs = std::filesystem;
  if (read_only) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  } else {
    // Gives back the owner's write bit only: mode 664 becomes 444 when set and 644 when cleared.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  }
}

void TempFolderTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    // Parameterized tests have slashes in their names, which would otherwise nest folders.
    if (c == '/') c = '_';
  }
  root_ = std::filesystem::path(::testing::TempDir()) / ("musterly-" + name);
  // Clears what an earlier run that was cut short may have left under the same name.
  std::filesystem::remove_all(root_);
  std::filesystem::create_directories(root_);
}

void TempFolderTest::TearDown() {
  std::error_code ec;
  // Tests may leave read-only files behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Runs before the increment descends, so a folder without access is opened up before it is
    // listed. A failure here does not end the loop, since the increment overwrites `ec`.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
  }
  std::filesystem::remove_all(root_, ec);
}

calls::Entry& EntryNamed(std::string_view name) {
  for (calls::Entry* entry : calls::Table()) {
    if (Is(*entry, name)) return *entry;
  }
  // Throws rather than returning null, so a misspelt call name stops the test at once.
  throw std::out_of_range("no call named " + std::string(name));
}

CallHook::CallHook() {
  for (calls::Entry* entry : calls::Table()) entry->Intercept([this, entry] { return Before(*entry); });
#ifndef _WIN32
  // closedir frees the stream whatever it returns: one that fails has run all the same.
  auto& closedir = dynamic_cast<calls::Call<int(DIR*)>&>(EntryNamed("closedir"));
  // The real call runs even when an error is to be reported, else the stream would leak. errno is
  // set after it, so that closing cannot overwrite the injected error.
  closedir.Swap([this, &closedir](DIR* dir) {
    const int error = Before(closedir);
    const int rc = closedir.real()(dir);
    if (error == 0) return rc;
    errno = error;
    return -1;
  });
#endif
}

CallHook::~CallHook() {
  // The hooks hold `this`, so they must be emptied before the object is gone.
  for (calls::Entry* entry : calls::Table()) entry->Intercept({});
}

int CallCounter::Before(const calls::Entry& call) {
  if (Is(call, call_)) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  return 0;
}

int CallCounter::Count() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool CallCounter::WaitFor(int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns at once when the count is already reached, and false if 20 seconds pass first, so a
  // call that never comes fails the test instead of hanging it.
  return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ >= count; });
}

int DiskFullAfter::Before(const calls::Entry& call) {
  // A file's bytes are on the disk at the first flush after its writes (a folder's flush, or
  // the one after an in-place rewrite is cut, follows none).
  if (Is(call, kFlushCall) && wrote_ && left_ > 0) --left_;
  // Must follow the countdown above, which needs the state before this call. With `left_` at 1,
  // the first file's writes pass, its flush brings `left_` to 0, and the next write fails; a
  // second flush in a row counts nothing.
  wrote_ = Is(call, kWriteCall) || (wrote_ && !Is(call, kFlushCall));
  if (!Is(call, kWriteCall) || left_ > 0) return 0;
#ifdef _WIN32
  return ERROR_DISK_FULL;
#else
  return ENOSPC;
#endif
}

// The cap values all differ (10, 20 to 24, 31 to 33, 41 to 43, 51 to 53), so a wrong number shows
// which element it came from, and a replacement of ">24<" can hit one place only.
ModFiles SmallMod() {
  ModFiles files;
  files.constants =
      "<?xml version=\"1.0\"?>\r\n"
      "<Constants>\r\n"
      "\t<Max_Ground_Forces_On_Planet>10</Max_Ground_Forces_On_Planet>\r\n"
      "</Constants>\r\n";
  files.factions =
      "<?xml version=\"1.0\"?>\r\n"
      "<Factions>\r\n"
      "\t<Space_Tactical_Unit_Cap>20</Space_Tactical_Unit_Cap>\r\n"
      "\t<Land_Skirmish_Unit_Cap_By_Player_Count>\r\n"
      "\t\t1, 31,\r\n"
      "\t\t2, 32,\r\n"
      "\t\t3, 33,\r\n"
      "\t</Land_Skirmish_Unit_Cap_By_Player_Count>\r\n"
      "\t<Space_Tactical_Unit_Cap>21</Space_Tactical_Unit_Cap>\r\n"
      "\t<Land_Skirmish_Unit_Cap_By_Player_Count>\r\n"
      "\t\t1, 41,\r\n"
      "\t\t2, 42,\r\n"
      "\t\t3, 43,\r\n"
      "\t</Land_Skirmish_Unit_Cap_By_Player_Count>\r\n"
      "\t<Space_Tactical_Unit_Cap>22</Space_Tactical_Unit_Cap>\r\n"
      "</Factions>\r\n";
  files.expansion =
      "<?xml version=\"1.0\"?>\r\n"
      "<Factions>\r\n"
      "\t<Space_Tactical_Unit_Cap>23</Space_Tactical_Unit_Cap>\r\n"
      "\t<Land_Skirmish_Unit_Cap_By_Player_Count>\r\n"
      "\t\t1, 51,\r\n"
      "\t\t2, 52,\r\n"
      "\t\t3, 53,\r\n"
      "\t</Land_Skirmish_Unit_Cap_By_Player_Count>\r\n"
      "\t<Space_Tactical_Unit_Cap>24</Space_Tactical_Unit_Cap>\r\n"
      "</Factions>\r\n";
  return files;
}

// Takes its own copy, and applies the edits in order, so a later one searches the text the earlier
// ones left.
ModFiles Edited(ModFiles files, const std::vector<Edit>& edits) {
  for (const Edit& edit : edits) Replace(files.*edit.file, edit.from, edit.to);
  return files;
}

// Returns the folder holding the three files, not the mod folder that a load is given.
std::filesystem::path WriteMod(const std::filesystem::path& mod, const ModFiles& files, const ModNames& names) {
  const auto xml = mod / names.data / names.xml;
  WriteBytes(xml / names.constants, files.constants);
  WriteBytes(xml / names.factions, files.factions);
  WriteBytes(xml / names.expansion, files.expansion);
  return xml;
}

void LoadSmallMod(const std::filesystem::path& mod, CapState& state, MemoryFields& fields) {
  WriteMod(mod, SmallMod());
  LoadCaps(state, fields, mod);
  ASSERT_TRUE(state.Loaded) << mod;
}

std::filesystem::path SampleModFolder() { return MUSTERLY_SAMPLE_MOD; }

std::filesystem::path CopySampleMod(const std::filesystem::path& to) {
  const auto copy = to / "sample-mod";
  // Existing files are not overwritten but raise an error, so `to` must not hold a copy yet.
  std::filesystem::copy(SampleModFolder(), copy, std::filesystem::copy_options::recursive);
  return copy;
}

}  // namespace caps::testing
