// Shared test helpers: a fresh folder per test, exact-byte files, fields kept in memory, and
// outcomes judged by their kind and by the disk.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "caps/cap_fields.h"
#include "caps/cap_state.h"
#include "caps/call_table.h"
#include "caps/memory_fields.h"
#include "caps/outcome.h"

namespace caps {

// Names for test failures, in place of bare numbers.
void PrintTo(Outcome::Kind kind, std::ostream* out);
void PrintTo(Outcome::Message message, std::ostream* out);

}  // namespace caps

namespace caps::testing {

// What an outcome says, without the reason under it: tests compare these, never message text
// (that has one table of its own).
struct Verdict {
  Outcome::Kind kind;
  Outcome::Message message;
  bool operator==(const Verdict&) const = default;
};
Verdict VerdictOf(const Outcome& outcome);
void PrintTo(const Verdict& verdict, std::ostream* out);

namespace verdict {
inline constexpr Verdict kLoaded{Outcome::Kind::kLoaded, Outcome::Message::kNone};
inline constexpr Verdict kLoadFailed{Outcome::Kind::kRefused, Outcome::Message::kSelectModFolder};
inline constexpr Verdict kSaved{Outcome::Kind::kSaved, Outcome::Message::kSaved};
inline constexpr Verdict kNotIntegers{Outcome::Kind::kRefused, Outcome::Message::kEnterIntegers};
inline constexpr Verdict kNotLoaded{Outcome::Kind::kRefused, Outcome::Message::kLoadFirst};
// Nothing written: a file could not be read, checked or written.
inline constexpr Verdict kWriteFailed{Outcome::Kind::kRefused, Outcome::Message::kSavingError};
// Some files written, then a file could not be.
inline constexpr Verdict kPartlySaved{Outcome::Kind::kPartlySaved, Outcome::Message::kSavingError};
inline constexpr Verdict kChanged{Outcome::Kind::kRefused, Outcome::Message::kFilesChanged};
}  // namespace verdict

// A data file a test saves, with the bytes it held before and those a save writes.
struct FileVersions {
  std::filesystem::path path;
  std::string old_bytes;
  std::string new_bytes;
};
// Success when each of `files` holds its new bytes if `written` names it (as the same file,
// under any name) and its old bytes if not, and `written` names no other file.
::testing::AssertionResult WrittenAsSaid(const std::vector<std::filesystem::path>& written,
                                         const std::vector<FileVersions>& files);

// Replaces the first `from` in `text` by `to`; fails the test when `from` is not there.
void Replace(std::string& text, const std::string& from, const std::string& to);

void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
std::string ReadBytes(const std::filesystem::path& path);
// Takes every write bit from `path` (on Windows: sets its read-only attribute), or gives the
// owner's back.
void SetReadOnly(const std::filesystem::path& path, bool read_only);

// A fresh, empty folder under the test temp dir, removed again in TearDown.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path root_;
};

// The names of the calls a save writes and flushes a file's bytes with, and makes its
// temporary file with, on this platform.
#ifdef _WIN32
inline constexpr std::string_view kWriteCall = "WriteFile";
inline constexpr std::string_view kFlushCall = "FlushFileBuffers";
inline constexpr std::string_view kNewFileCall = "CreateFileW new";
#else
inline constexpr std::string_view kWriteCall = "writev";
inline constexpr std::string_view kFlushCall = "fsync";
inline constexpr std::string_view kNewFileCall = "open new";
#endif

// True when `call` is the table's entry named `name`.
inline bool Is(const calls::Entry& call, std::string_view name) { return call.name() == name; }

// The entry of the call table named `name`; throws std::out_of_range when there is none.
calls::Entry& EntryNamed(std::string_view name);

// Stands before every entry of the call table while it lives: Before(call) is asked right
// before each call, on whatever thread makes it, and gives 0 to let it run or the error it
// fails with. Destroyed, it puts every real function back.
class CallHook {
 public:
  CallHook();
  virtual ~CallHook();
  CallHook(const CallHook&) = delete;
  CallHook& operator=(const CallHook&) = delete;
  virtual int Before(const calls::Entry& call) = 0;
};

// Counts the calls of one entry that saves come to, on any thread, so a test can wait until a
// save has reached one.
class CallCounter : public CallHook {
 public:
  explicit CallCounter(std::string_view call) : call_(call) {}
  int Before(const calls::Entry& call) override;
  // True once `count` such calls have come, within a bounded wait.
  bool WaitFor(int count);
  // How many have come so far.
  int Count();

 private:
  const std::string_view call_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// A disk that fills up once a save has put the new bytes of `files_written` files on it: every
// write from the next file on fails, so a save stops part-way, mid-write.
class DiskFullAfter : public CallHook {
 public:
  explicit DiskFullAfter(int files_written) : left_(files_written) {}
  int Before(const calls::Entry& call) override;

 private:
  int left_;            // files whose new bytes are to be flushed before the disk is full
  bool wrote_ = false;  // bytes written since the last flush
};

// Three small data files with every cap in place; the tests change one thing at a time.
struct ModFiles {
  std::string constants;
  std::string factions;
  std::string expansion;
};
ModFiles SmallMod();
// The folder and file names a mod is written with; tests spell them differently to check how
// names are matched.
struct ModNames {
  std::string data = "data";
  std::string xml = "xml";
  std::string constants = "gameconstants.xml";
  std::string factions = "Factions.xml";
  std::string expansion = "Expansion_factions.xml";
};
// One Replace in one of the three files.
struct Edit {
  std::string ModFiles::*file;
  std::string from;
  std::string to;
};
// `files` with each edit made, in order.
ModFiles Edited(ModFiles files, const std::vector<Edit>& edits);
// Writes the files below `mod`, as data/xml/<file> by default; returns the xml folder.
std::filesystem::path WriteMod(const std::filesystem::path& mod, const ModFiles& files, const ModNames& names = {});

// Writes SmallMod() below `mod` and loads it into fresh `state` and `fields`; fails the test
// when the load does not complete.
void LoadSmallMod(const std::filesystem::path& mod, CapState& state, MemoryFields& fields);

// Runs `body(row, mod, state, fields)` for each row of a table, on SmallMod() written below
// root/<row.name> and loaded into a fresh state and fields; stops at a load that does not complete.
template <typename Rows, typename Body>
void OnEachRowOnALoadedSmallMod(const std::filesystem::path& root, const Rows& rows, Body body) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CapState state;
    MemoryFields fields;
    const auto mod = root / row.name;
    ASSERT_NO_FATAL_FAILURE(LoadSmallMod(mod, state, fields));
    body(row, mod, state, fields);
  }
}

// Copies the whole sample mod below `to` and returns the copy's folder.
std::filesystem::path CopySampleMod(const std::filesystem::path& to);
std::filesystem::path SampleModFolder();

}  // namespace caps::testing
