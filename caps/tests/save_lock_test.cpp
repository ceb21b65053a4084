// Saves that meet: one save at a time per file, files a save does not change left alone, and
// another program's writes during a save never overwritten.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

#include <gtest/gtest.h>

#include "caps/caps_error.h"
#include "caps/call_table.h"
#include "caps/file_io.h"
#include "caps/load_caps.h"
#include "caps/save_caps.h"
#include "caps/tests/test_support.h"

namespace caps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Is;
using testing::ModFiles;
using testing::ReadBytes;
using testing::Replace;
using testing::SmallMod;
using testing::WriteBytes;
using testing::WriteMod;
using testing::Verdict;
using testing::VerdictOf;
namespace verdict = testing::verdict;
using Row = std::vector<std::string>;

#ifdef _WIN32
constexpr std::string_view kRenameCall = "SetFileInformationByHandle rename";
constexpr std::string_view kOpenCall = "CreateFileW";
constexpr std::string_view kLockCall = "CreateMutexW";
// Windows makes no folder flush between two files' flushes.
constexpr int kSecondFileFlush = 2;
#else
constexpr std::string_view kRenameCall = "rename";
constexpr std::string_view kOpenCall = "open";
constexpr std::string_view kLockCall = "flock";
constexpr int kSecondFileFlush = 3;
#endif

// Long enough for anything this suite does, short enough that a fault fails instead of hanging.
constexpr auto kBound = 20s;

// The small mod with one value for every other faction, so a save changes only what is typed.
ModFiles OneOthersValue() {
  ModFiles files = SmallMod();
  Replace(files.expansion, ">24<", ">22<");
  return files;
}

// Holds one save, on the thread that starts it, at the `nth` call of the entry `call`, until
// released; every other thread's calls pass.
class Pause : public testing::CallHook {
 public:
  explicit Pause(std::string_view call, int nth = 1) : call_(call), left_(nth) {}
  ~Pause() override { Release(); }
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;

  // Runs `save` on a new thread; true once it is held at the call.
  bool Start(std::future<void>& done, std::function<void()> save) {
    done = std::async(std::launch::async, [this, save] {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        owner_ = std::this_thread::get_id();
      }
      save();
    });
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return held_; });
  }

  void Release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  int Before(const calls::Entry& call) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!Is(call, call_) || std::this_thread::get_id() != owner_ || left_ == 0 || --left_ > 0) return 0;
    held_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, kBound, [&] { return released_; });
    return 0;
  }

 private:
  const std::string_view call_;
  int left_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread::id owner_;
  bool held_ = false;
  bool released_ = false;
};

bool Finishes(std::future<void>& done) { return done.wait_for(kBound) == std::future_status::ready; }

// One loaded copy of the program: its state and fields.
struct Editor {
  CapState state;
  MemoryFields fields;

  Outcome last;  // of the last save

  void Load(const fs::path& mod) {
    LoadCaps(state, fields, mod);
    ASSERT_TRUE(state.Loaded);
  }
  Verdict Save() {
    last = SaveCaps(state, fields);
    return VerdictOf(last);
  }
};

class SaveLockTest : public testing::TempFolderTest {
 protected:
  fs::path Mod() const { return root_ / "mod"; }
  fs::path Xml(const char* name) const { return Mod() / "data" / "xml" / name; }
  std::size_t EntriesInXml() const {
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Mod() / "data" / "xml")) ++entries;
    return entries;
  }
};

// The second save, of `second_typed` in the planet field, waits for the first to finish its
// files, then finds them changed: it loaded before the first wrote. Where it waits too long it
// gives up, writing nothing.
void TwoSavesOfOneFile(const fs::path& mod, std::string_view hold_at, std::chrono::milliseconds wait, const Verdict& second,
                       const char* second_typed = "88") {
  Editor first;
  Editor other;
  first.Load(mod);
  other.Load(mod);
  first.fields[CapField::kPlanetCap] = "77";
  other.fields[CapField::kPlanetCap] = second_typed;
  const auto saved_wait = calls::lock_wait;
  calls::lock_wait = wait;
  Verdict first_message{};
  Verdict second_message{};
  {
    Pause pause(hold_at);
    std::future<void> first_done;
    ASSERT_TRUE(pause.Start(first_done, [&] { first_message = first.Save(); }));
    std::future<void> second_done = std::async(std::launch::async, [&] { second_message = other.Save(); });
    if (second == verdict::kChanged) {
      EXPECT_EQ(second_done.wait_for(300ms), std::future_status::timeout) << "the second save did not wait";
    } else {
      EXPECT_TRUE(Finishes(second_done));
    }
    pause.Release();
    EXPECT_TRUE(Finishes(first_done));
    EXPECT_TRUE(Finishes(second_done));
  }
  calls::lock_wait = saved_wait;
  EXPECT_EQ(first_message, verdict::kSaved);
  EXPECT_EQ(second_message, second);
  if (second == verdict::kWriteFailed) {
    // The wait ran out: the reason names the folder that stayed locked and the wait that was used.
    EXPECT_EQ(other.last.reason, "\"" + other.state.ConstantsFile.real.parent_path().string() +
                                     "\" stayed locked for more than 100 ms: another save, or another program, may hold it.");
  }
  const std::string constants = ReadBytes(mod / "data" / "xml" / "gameconstants.xml");
  EXPECT_NE(constants.find(">77<"), std::string::npos) << constants;
  // Loaded again, the second one's save goes through.
  other.Load(mod);
  other.fields[CapField::kPlanetCap] = "88";
  EXPECT_EQ(other.Save(), verdict::kSaved);
}

TEST_F(SaveLockTest, SecondSaveWaitsThenFindsTheFilesChanged) {
  WriteMod(Mod(), OneOthersValue());
  TwoSavesOfOneFile(Mod(), testing::kFlushCall, 10s, verdict::kChanged);
}

// One that would write nothing waits all the same, so its check sees the files whole.
TEST_F(SaveLockTest, SecondSaveThatChangesNothingWaitsToo) {
  WriteMod(Mod(), OneOthersValue());
  TwoSavesOfOneFile(Mod(), testing::kFlushCall, 10s, verdict::kChanged, "10");
}

TEST_F(SaveLockTest, SaveThatWaitsTooLongWritesNothing) {
  WriteMod(Mod(), OneOthersValue());
  TwoSavesOfOneFile(Mod(), testing::kFlushCall, 100ms, verdict::kWriteFailed);
}

#ifndef _WIN32
// Forks a child that runs `child` (which never returns) with the write end of a pipe, and
// waits a bounded time for the first byte it writes there: `told` is that byte, or none when
// the child wrote nothing in time. The child's id goes to `pid`, for the caller to end it.
void StartChild(pid_t& pid, std::optional<char>& told, const std::function<void(int ready)>& child) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    child(ready[1]);
    ::_exit(0);
  }
  ::close(ready[1]);
  pollfd wait_for{ready[0], POLLIN, 0};
  char byte = 0;
  told.reset();
  if (::poll(&wait_for, 1, 20'000) == 1 && ::read(ready[0], &byte, 1) == 1) told = byte;
  ::close(ready[0]);
}

// Ends a child StartChild started, and waits for it.
void KillChild(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The same for a file rewritten in place in a folder that denies new files, which the
// superuser would not be denied: a child process saves as an ordinary user owning the mod.
TEST_F(SaveLockTest, SecondSaveWaitsInPlaceToo) {
  constexpr uid_t kNobody = 65534;
  WriteMod(Mod(), OneOthersValue());
  if (::geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      ASSERT_EQ(::chown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chown(root_.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(::chmod(Xml("").c_str(), 0555), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
    TwoSavesOfOneFile(Mod(), testing::kWriteCall, 10s, verdict::kChanged);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(Xml("").c_str(), 0755);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's checks failed (see its output)";
  EXPECT_EQ(EntriesInXml(), 3u);
}

// A save killed while it holds the lock: the system lets go of it, so the next save neither
// waits nor fails.
TEST_F(SaveLockTest, LockOfAKilledSaveIsGone) {
  WriteMod(Mod(), OneOthersValue());
  pid_t child = -1;
  std::optional<char> held;
  ASSERT_NO_FATAL_FAILURE(StartChild(child, held, [&](int ready) {
    struct Stop : testing::CallHook {
      int fd = -1;
      int Before(const calls::Entry& call) override {
        if (Is(call, testing::kFlushCall)) {
          (void)!::write(fd, "x", 1);
          ::pause();
        }
        return 0;
      }
    } stop;
    stop.fd = ready;
    Editor editor;
    LoadCaps(editor.state, editor.fields, Mod());
    editor.fields[CapField::kPlanetCap] = "77";
    SaveCaps(editor.state, editor.fields);
    ::_exit(3);
  }));
  KillChild(child);
  ASSERT_TRUE(held.has_value()) << "the child never reached its flush";

  const auto saved_wait = calls::lock_wait;
  calls::lock_wait = 1s;
  Editor editor;
  editor.Load(Mod());
  editor.fields[CapField::kPlanetCap] = "66";
  EXPECT_EQ(editor.Save(), verdict::kSaved);
  calls::lock_wait = saved_wait;
  EXPECT_NE(ReadBytes(Xml("gameconstants.xml")).find(">66<"), std::string::npos);
  EXPECT_EQ(EntriesInXml(), 3u) << "the killed save left its temporary file";
}

// What killed saves left beside a file (temporary files, which a save on a file system without
// unnamed files names at once) is removed by the next save that writes the file and holds its
// lock, and only then: where the file system cannot lock, another save might be writing it.
// Only a name a save makes counts: a user's file named alike stays.
TEST_F(SaveLockTest, LeftoversOfKilledSavesGoUnderTheLock) {
  struct NoLocks : testing::CallHook {
    bool can_lock = true;
    int Before(const calls::Entry& call) override { return !can_lock && Is(call, "flock") ? ENOLCK : 0; }
  };
  struct Case {
    const char* name;
    bool can_lock;
  };
  const std::vector<std::string> others = {
      ".Factions.xml.musterly-0123456789abcdef",      // of a file this save does not write
      ".gameconstants.xml.musterly-Backup",           // a user's, named alike
      ".gameconstants.xml.musterly-0123456789ABCDEF",  // not a mark a save fills in
      ".gameconstants.xml.musterly-0123456789abcdef0",
      "gameconstants.xml.musterly-0123456789abcdef",  // nor this
  };
  const std::string leftover = ".gameconstants.xml.musterly-0123456789abcdef";
  for (const Case& c : {Case{"a file system that locks", true}, Case{"one that cannot lock", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Mod());
    WriteMod(Mod(), OneOthersValue());
    for (const std::string& name : others) WriteBytes(Xml(name.c_str()), "kept");
    WriteBytes(Xml(leftover.c_str()), "half a file");
    Editor editor;
    ASSERT_NO_FATAL_FAILURE(editor.Load(Mod()));
    editor.fields[CapField::kPlanetCap] = "77";
    {
      NoLocks no_locks;
      no_locks.can_lock = c.can_lock;
      EXPECT_EQ(editor.Save(), verdict::kSaved);
    }
    EXPECT_EQ(fs::exists(Xml(leftover.c_str())), !c.can_lock);
    for (const std::string& name : others) EXPECT_EQ(ReadBytes(Xml(name.c_str())), "kept") << name;
  }
}

#ifndef _WIN32
// A file with a name a save makes that is not provably a killed save's stays, however the
// save goes: one a data file or another entry of its folder links to, one with a second name,
// another user's, and any file beside a save that writes nothing.
TEST_F(SaveLockTest, LeftoverNamesThatAreNotOursStay) {
  const std::string name = ".gameconstants.xml.musterly-0123456789abcdef";
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> make;  // after the mod is written, before the load
    const char* typed;                               // into the planet field
  };
  const std::vector<Case> cases = {
      {"a data file links to it",
       [&](const fs::path& file) {
         WriteBytes(file, ReadBytes(Xml("Factions.xml")));
         fs::remove(Xml("Factions.xml"));
         fs::create_symlink(name, Xml("Factions.xml"));
       },
       "77"},
      {"it has a second name", [&](const fs::path& file) { fs::create_hard_link(file, Mod() / "second"); }, "77"},
      {"a link in its folder leads to it",
       [&](const fs::path&) { fs::create_symlink(name, Xml("notes.xml")); }, "77"},
      {"a link to a file outside the mod",
       [&](const fs::path& file) {
         fs::rename(file, root_ / "outside");
         fs::create_symlink(root_ / "outside", file);
       },
       "77"},
      {"another user's",
       [&](const fs::path& file) {
         ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
       },
       "77"},
      {"the save writes nothing", [](const fs::path&) {}, "10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another user's" && ::geteuid() != 0) {
      std::cout << "another user's file needs the superuser to make; not checked\n";
      continue;
    }
    fs::remove_all(Mod());
    WriteMod(Mod(), OneOthersValue());
    const fs::path file = Xml(name.c_str());
    WriteBytes(file, "kept");
    c.make(file);
    const std::string bytes = ReadBytes(file);
    Editor editor;
    ASSERT_NO_FATAL_FAILURE(editor.Load(Mod()));
    editor.fields[CapField::kPlanetCap] = c.typed;
    EXPECT_EQ(editor.Save(), verdict::kSaved);
    EXPECT_EQ(ReadBytes(file), bytes);
  }
}

// A data file may link into another folder, and there to a file named as a save's leftover beside
// another data file's real file: the save of that other file must not take it for one. Both
// files saved, both keep the new bytes.
TEST_F(SaveLockTest, LeftoverNameADataFileLinksToFromAnotherFolderStays) {
  // (A link out of the mod must keep its file's name, so a leftover's name is found inside it.)
  for (const char* folder : {"the mod folder", "another folder of the mod"}) {
    SCOPED_TRACE(folder);
    fs::remove_all(Mod());
    WriteMod(Mod(), OneOthersValue());
    const fs::path shared = std::string(folder) == "the mod folder" ? Mod() : Mod() / "shared";
    fs::create_directories(shared);
    const fs::path constants = shared / "gameconstants.xml";
    const fs::path leftover_named = shared / ".gameconstants.xml.musterly-0123456789abcdef";
    fs::rename(Xml("gameconstants.xml"), constants);
    fs::rename(Xml("Factions.xml"), leftover_named);
    fs::create_symlink(constants, Xml("gameconstants.xml"));
    fs::create_symlink(leftover_named, Xml("Factions.xml"));
    Editor editor;
    ASSERT_NO_FATAL_FAILURE(editor.Load(Mod()));
    editor.fields[CapField::kPlanetCap] = "77";
    editor.fields[CapField::kRebelSpace] = "78";
    EXPECT_EQ(editor.Save(), verdict::kSaved);
    ASSERT_TRUE(fs::exists(leftover_named));
    EXPECT_NE(ReadBytes(leftover_named).find(">78<"), std::string::npos);
    EXPECT_NE(ReadBytes(constants).find(">77<"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(Xml("Factions.xml")));
  }
}
#endif

// A file under a lease, as a file server holds one for a client that has the file open: the
// opening asks the holder to let go, and is tried again until it has, for up to the lock's
// wait. A child process holds the lease and lets go when told, or never.
TEST_F(SaveLockTest, LeasedFileIsWaitedFor) {
  struct Case {
    const char* name;
    bool lets_go;
    std::chrono::milliseconds wait;
  };
  for (const Case& c : {Case{"the holder lets go", true, 10s}, Case{"the holder keeps it", false, 300ms}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Mod());
    WriteMod(Mod(), OneOthersValue());
    pid_t child = -1;
    std::optional<char> told;
    ASSERT_NO_FATAL_FAILURE(StartChild(child, told, [&](int ready) {
      sigset_t break_signal;
      sigemptyset(&break_signal);
      sigaddset(&break_signal, SIGIO);
      sigprocmask(SIG_BLOCK, &break_signal, nullptr);
      const int fd = ::open(Xml("Factions.xml").c_str(), O_RDONLY);
      // Needs the file to be the process's own, or the right to lease any file.
      const char leased = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
      (void)!::write(ready, &leased, 1);
      const timespec bound{20, 0};
      if (::sigtimedwait(&break_signal, nullptr, &bound) == SIGIO && c.lets_go) {
        // Long enough that an open that did not wait has failed by now.
        ::usleep(100'000);
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
      }
      ::pause();
      ::_exit(0);
    }));
    if (told != 'y') {
      KillChild(child);
      if (told) GTEST_SKIP() << "this user may not lease the file (needs to own it, or CAP_LEASE)";
      FAIL() << "the lease holder did not start";
    }
    const auto saved_wait = calls::lock_wait;
    calls::lock_wait = c.wait;
    CapState state;
    MemoryFields fields;
    const Outcome outcome = LoadCaps(state, fields, Mod());
    calls::lock_wait = saved_wait;
    KillChild(child);
    EXPECT_EQ(state.Loaded, c.lets_go);
    if (!c.lets_go) {
      EXPECT_EQ(VerdictOf(outcome), verdict::kLoadFailed);
      EXPECT_NE(outcome.reason.find("Factions.xml"), std::string::npos) << outcome.reason;
      EXPECT_NE(outcome.reason.find("in use by another program"), std::string::npos) << outcome.reason;
    }
  }
}
#endif  // _WIN32

// A save that waited for another takes the lock of the file that is there once it may go on:
// the other save may have put a new file in its place, which a third save would otherwise lock
// and write beside it.
TEST_F(SaveLockTest, LockWaitedForFollowsTheFileIntoItsPlace) {
  const fs::path file = root_ / "Factions.xml";
  WriteBytes(file, "old");
  WriteBytes(root_ / "new", "new");
  const auto saved_wait = calls::lock_wait;
  calls::lock_wait = kBound;
  // Told when a save comes to a lock: by then it has found which file it is locking.
  testing::CallCounter lock_calls(kLockCall);
  SaveLock first = LockForSave({file});
  const int first_calls = lock_calls.Count();
  // From another thread: a thread does not wait for a lock it holds itself.
  auto second = std::async(std::launch::async, [&] {
    const SaveLock lock = LockForSave({file});
    calls::lock_wait = 300ms;
    // A third save, from another thread, of the file now there.
    auto third = std::async(std::launch::async, [&] {
      try {
        LockForSave({file});
        return false;
      } catch (const CapsError&) {
        return true;
      }
    });
    return third.get();
  });
  // The second save has found the old file and waits for its lock; then a new file takes the
  // name, and the first save lets go.
  EXPECT_TRUE(lock_calls.WaitFor(first_calls + 1));
  fs::rename(root_ / "new", file);
  first = SaveLock();
  EXPECT_TRUE(second.get()) << "the third save took the lock of the new file while the second held the old one's";
  calls::lock_wait = saved_wait;
}

// A save holds the lock and is about to rename when another program (a sync client, an
// editor) puts a byte-identical copy in the file's place: a second save of the file must not
// take a lock of that new file and write beside the first, passing its check on equal bytes
// and losing its update to the first one's rename. The lock is the name's: it waits and gives
// up, writing nothing, and the first save goes through.
TEST_F(SaveLockTest, CopySwappedInUnderAWaitingSaveKeepsTheLock) {
  WriteMod(Mod(), OneOthersValue());
  const fs::path constants = Xml("gameconstants.xml");
  Editor first;
  Editor second;
  first.Load(Mod());
  second.Load(Mod());
  first.fields[CapField::kPlanetCap] = "77";
  second.fields[CapField::kPlanetCap] = "88";
  const auto saved_wait = calls::lock_wait;
  Verdict first_message{};
  Verdict second_message{};
  {
    Pause pause(kRenameCall);
    std::future<void> first_done;
    ASSERT_TRUE(pause.Start(first_done, [&] { first_message = first.Save(); }));
    WriteBytes(root_ / "copy", ReadBytes(constants));
    fs::rename(root_ / "copy", constants);
    calls::lock_wait = 300ms;
    second_message = second.Save();
    pause.Release();
    EXPECT_TRUE(Finishes(first_done));
  }
  calls::lock_wait = saved_wait;
  EXPECT_EQ(first_message, verdict::kSaved);
  EXPECT_EQ(second_message, verdict::kWriteFailed) << second.last.reason;
  EXPECT_NE(ReadBytes(constants).find(">77<"), std::string::npos);
}

// Another program changes a data file while a save is under way (held after its check, its new
// bytes on the way to the disk): its bytes, or who may write it.
TEST_F(SaveLockTest, ChangesOfAnotherProgramDuringASaveStay) {
  const std::string theirs = "<written by another program/>\r\n";
  auto write = [&](const fs::path& file) { WriteBytes(file, theirs); };
  struct Case {
    const char* name;
    const char* changed;                            // the file another program changes
    std::function<void(const fs::path&)> change;  // what it does
    int hold_at_flush;                              // which of the save's flushes
    Verdict verdict;
    Row kept_new;  // files that hold the save's values afterwards
  };
  std::vector<Case> cases = {
      // A file the save does not change is never touched, so nothing of the other's is lost.
      {"a file the save leaves alone", "Factions.xml", write, 1, verdict::kSaved, {"gameconstants.xml"}},
      // The same file: found in the check right before it is replaced; nothing written.
      {"the file the save writes", "gameconstants.xml", write, 1, verdict::kChanged, {}},
      // The second of two files (the first one's folder flush between): the first stays saved,
      // the second is the other's.
      {"the second file the save writes", "gameconstants.xml", write, kSecondFileFlush,
       {Outcome::Kind::kPartlySaved, Outcome::Message::kFilesChanged}, {"Factions.xml"}},
  };
#ifndef _WIN32
  // Who may write it: the new file would put back the rules copied before the wait.
  auto mode = [](mode_t bits) { return [bits](const fs::path& file) { ASSERT_EQ(::chmod(file.c_str(), bits), 0); }; };
  cases.push_back({"the file the save writes shut to others", "gameconstants.xml", mode(0600), 1, verdict::kChanged, {}});
  cases.push_back({"the file the save writes opened to its group", "gameconstants.xml", mode(0664), 1, verdict::kChanged, {}});
  cases.push_back({"the file the save writes made read-only", "gameconstants.xml", mode(0444), 1, verdict::kChanged, {}});
  if (::geteuid() == 0) {
    cases.push_back({"the file the save writes given to another user", "gameconstants.xml",
                     [](const fs::path& file) { ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0); }, 1,
                     verdict::kChanged, {}});
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Mod());
    WriteMod(Mod(), OneOthersValue());
    Editor editor;
    ASSERT_NO_FATAL_FAILURE(editor.Load(Mod()));
    editor.fields[CapField::kPlanetCap] = "77";
    if (c.hold_at_flush > 1) editor.fields[CapField::kRebelSpace] = "78";
    Verdict message{};
    fs::file_status left;
    std::string left_bytes;
    {
      Pause pause(testing::kFlushCall, c.hold_at_flush);
      std::future<void> done;
      ASSERT_TRUE(pause.Start(done, [&] { message = editor.Save(); }));
      c.change(Xml(c.changed));
      left = fs::status(Xml(c.changed));
      left_bytes = ReadBytes(Xml(c.changed));
      pause.Release();
      ASSERT_TRUE(Finishes(done));
    }
    EXPECT_EQ(message, c.verdict);
    // The file as the other program left it.
    EXPECT_EQ(ReadBytes(Xml(c.changed)), left_bytes);
    EXPECT_EQ(fs::status(Xml(c.changed)).permissions(), left.permissions());
    for (const std::string& name : c.kept_new) {
      const std::string bytes = ReadBytes(Xml(name.c_str()));
      EXPECT_TRUE(bytes.find(">77<") != std::string::npos || bytes.find(">78<") != std::string::npos) << name;
    }
    EXPECT_EQ(EntriesInXml(), 3u) << "a temporary file was left behind";
  }
}

#ifndef _WIN32
// Two mods share two files (hard links), the second naming them in another letter case, so that
// by name the two saves' files sort in opposite orders. Each mod's folder lock leaves the other
// save free, so the shared files are locked too, in the order of their identities.
TEST_F(SaveLockTest, ModsSharingLinkedFilesTakeTurnsWithoutACircle) {
  const fs::path one = root_ / "one";
  const fs::path two = root_ / "two";
  auto make = [&] {
    fs::remove_all(one);
    fs::remove_all(two);
    WriteMod(one, OneOthersValue());
    WriteMod(two, OneOthersValue(), {.factions = "Factions.xml", .expansion = "expansion_factions.xml"});
    fs::remove(two / "data/xml/Factions.xml");
    fs::remove(two / "data/xml/expansion_factions.xml");
    fs::create_hard_link(one / "data/xml/Factions.xml", two / "data/xml/Factions.xml");
    fs::create_hard_link(one / "data/xml/Expansion_factions.xml", two / "data/xml/expansion_factions.xml");
  };
  auto type = [](Editor& editor, const char* rebel, const char* underworld) {
    editor.fields[CapField::kRebelSpace] = rebel;
    editor.fields[CapField::kUnderworldGround] = underworld;
  };
  const auto saved_wait = calls::lock_wait;
  // One save held right before it rewrites the first shared file: the other, of the other mod,
  // waits for it and gives up, writing nothing (its folder's lock alone would let it through,
  // and the held save would then write over its update).
  {
    make();
    Editor first;
    Editor second;
    ASSERT_NO_FATAL_FAILURE(first.Load(one));
    ASSERT_NO_FATAL_FAILURE(second.Load(two));
    type(first, "71", "91");
    type(second, "72", "92");
    Verdict first_message{};
    Pause pause(testing::kWriteCall);
    std::future<void> first_done;
    ASSERT_TRUE(pause.Start(first_done, [&] { first_message = first.Save(); }));
    calls::lock_wait = 300ms;
    EXPECT_EQ(second.Save(), verdict::kWriteFailed) << second.last.reason;
    calls::lock_wait = saved_wait;
    pause.Release();
    ASSERT_TRUE(Finishes(first_done));
    EXPECT_EQ(first_message, verdict::kSaved);
  }
  // One save held with its folder and its first shared file locked, until the other has come to
  // its own first shared file: taken by name, that would be the one the held save still needs,
  // and both would wait for each other until the wait ran out.
  {
    make();
    Editor first;
    Editor second;
    ASSERT_NO_FATAL_FAILURE(first.Load(one));
    ASSERT_NO_FATAL_FAILURE(second.Load(two));
    type(first, "71", "91");
    type(second, "72", "92");
    struct LockStep : testing::CallHook {
      std::mutex mutex;
      std::condition_variable changed;
      std::thread::id held;
      int own = 0;
      int others = 0;
      int Before(const calls::Entry& call) override {
        if (!Is(call, "flock")) return 0;
        std::unique_lock<std::mutex> lock(mutex);
        if (std::this_thread::get_id() != held) {
          ++others;
        } else if (++own == 3) {
          changed.notify_all();
          changed.wait_for(lock, kBound, [&] { return others >= 2; });
        }
        changed.notify_all();
        return 0;
      }
    } step;
    calls::lock_wait = 2s;
    std::future<Verdict> a = std::async(std::launch::async, [&] {
      {
        const std::lock_guard<std::mutex> lock(step.mutex);
        step.held = std::this_thread::get_id();
      }
      return first.Save();
    });
    {
      std::unique_lock<std::mutex> lock(step.mutex);
      ASSERT_TRUE(step.changed.wait_for(lock, kBound, [&] { return step.own >= 3; }));
    }
    std::future<Verdict> b = std::async(std::launch::async, [&] { return second.Save(); });
    EXPECT_EQ(a.get(), verdict::kSaved);
    EXPECT_EQ(b.get(), verdict::kChanged) << second.last.reason;
  }
  // Both at once, round after round: each ends within the wait, saved or told the files
  // changed, and never both saved, which would lose one's update.
  calls::lock_wait = kBound;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    make();
    Editor first;
    Editor second;
    ASSERT_NO_FATAL_FAILURE(first.Load(one));
    ASSERT_NO_FATAL_FAILURE(second.Load(two));
    type(first, "71", "91");
    type(second, "72", "92");
    std::future<Verdict> a = std::async(std::launch::async, [&] { return first.Save(); });
    std::future<Verdict> b = std::async(std::launch::async, [&] { return second.Save(); });
    ASSERT_EQ(a.wait_for(kBound), std::future_status::ready) << "waiting in a circle";
    ASSERT_EQ(b.wait_for(kBound), std::future_status::ready) << "waiting in a circle";
    const Verdict verdicts[] = {a.get(), b.get()};
    for (const Verdict& v : verdicts) EXPECT_TRUE(v == verdict::kSaved || v == verdict::kChanged);
    EXPECT_FALSE(verdicts[0] == verdict::kSaved && verdicts[1] == verdict::kSaved);
    const std::string factions = ReadBytes(one / "data/xml/Factions.xml");
    EXPECT_EQ(factions.find(">71<") != std::string::npos, verdicts[0] == verdict::kSaved);
    EXPECT_EQ(factions.find(">72<") != std::string::npos, verdicts[1] == verdict::kSaved);
  }
  calls::lock_wait = saved_wait;
}
#endif

// A file with a second name is rewritten where it stands, not replaced: another program's change
// that lands after the save's check, right before the rewrite opens the file (its bytes, or
// who may write it), is found right before the bytes are overwritten and kept, under both names.
TEST_F(SaveLockTest, ChangeOfAnotherProgramBeforeAnInPlaceRewriteStays) {
  auto make = [&](const fs::path& mod, const char* second) {
    WriteMod(mod, OneOthersValue());
    fs::create_hard_link(mod / "data" / "xml" / "gameconstants.xml", root_ / second);
  };
  // The rewrite's open is the last open before its first write in place: counted on a copy.
  struct OpensBeforeRewrite : testing::CallHook {
    int opens = 0;
    int at_rewrite = 0;
    int Before(const calls::Entry& call) override {
      if (Is(call, kOpenCall)) ++opens;
      if (Is(call, testing::kWriteCall) && at_rewrite == 0) at_rewrite = opens;
      return 0;
    }
  };
  int opens = 0;
  {
    make(root_ / "copy", "copy's second name.xml");
    Editor counted;
    ASSERT_NO_FATAL_FAILURE(counted.Load(root_ / "copy"));
    counted.fields[CapField::kPlanetCap] = "77";
    OpensBeforeRewrite counter;
    const Verdict saved = counted.Save();
    ASSERT_EQ(saved, verdict::kSaved);
    opens = counter.at_rewrite;
  }
  ASSERT_GT(opens, 0);
  const std::string theirs = "<written by another program/>\r\n";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  std::vector<Case> cases = {{"its bytes written", [&](const fs::path& file) { WriteBytes(file, theirs); }}};
#ifndef _WIN32
  // Which the superuser's rewrite would open and overwrite all the same.
  cases.push_back({"made read-only", [](const fs::path& file) { ASSERT_EQ(::chmod(file.c_str(), 0444), 0); }});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Mod());
    fs::remove(root_ / "second name.xml");
    make(Mod(), "second name.xml");
    Editor editor;
    ASSERT_NO_FATAL_FAILURE(editor.Load(Mod()));
    editor.fields[CapField::kPlanetCap] = "77";
    Verdict message{};
    std::string left;
    fs::perms left_perms{};
    {
      Pause pause(kOpenCall, opens);
      std::future<void> done;
      ASSERT_TRUE(pause.Start(done, [&] { message = editor.Save(); }));
      c.change(Xml("gameconstants.xml"));
      left = ReadBytes(Xml("gameconstants.xml"));
      left_perms = fs::status(Xml("gameconstants.xml")).permissions();
      pause.Release();
      ASSERT_TRUE(Finishes(done));
    }
    EXPECT_EQ(message, verdict::kChanged);
    EXPECT_EQ(ReadBytes(Xml("gameconstants.xml")), left);
    EXPECT_EQ(ReadBytes(root_ / "second name.xml"), left);
    EXPECT_EQ(fs::status(Xml("gameconstants.xml")).permissions(), left_perms);
  }
}

// A save writes only the files in which a value changes; the others keep their bytes, line
// breaks and time, and a save that changes nothing writes nothing.
TEST_F(SaveLockTest, OnlyFilesWithNewValuesAreWritten) {
  ModFiles lf = OneOthersValue();
  for (std::string* text : {&lf.constants, &lf.factions, &lf.expansion}) {
    for (std::size_t at; (at = text->find("\r\n")) != std::string::npos;) text->erase(at, 1);
  }
  const char* const names[] = {"gameconstants.xml", "Factions.xml", "Expansion_factions.xml"};
  const std::string originals[] = {lf.constants, lf.factions, lf.expansion};
  struct Case {
    const char* name;
    CapField field;
    const char* value;
    int written;  // index into names, or -1 for none
  };
  const Case cases[] = {
      {"the planetary cap", CapField::kPlanetCap, "77", 0},
      {"the Underworld ground cap", CapField::kUnderworldGround, "9", 2},
      {"a value typed as it stood", CapField::kRebelSpace, "20", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Mod());
    WriteMod(Mod(), lf);
    fs::file_time_type times[3];
    for (int i = 0; i < 3; ++i) {
      fs::last_write_time(Xml(names[i]), fs::file_time_type::clock::now() - 24h);
      times[i] = fs::last_write_time(Xml(names[i]));  // as the file system keeps it
    }
    Editor editor;
    ASSERT_NO_FATAL_FAILURE(editor.Load(Mod()));
    editor.fields[c.field] = c.value;
    EXPECT_EQ(editor.Save(), verdict::kSaved);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(names[i]);
      const std::string bytes = ReadBytes(Xml(names[i]));
      if (i == c.written) {
        EXPECT_NE(bytes, originals[i]);
        EXPECT_NE(bytes.find("\r\n"), std::string::npos);
      } else {
        EXPECT_EQ(bytes, originals[i]);
        EXPECT_EQ(fs::last_write_time(Xml(names[i])), times[i]);
      }
    }
  }
  // Nothing to write, but the check still runs.
  Editor editor;
  ASSERT_NO_FATAL_FAILURE(editor.Load(Mod()));
  WriteBytes(Xml("Factions.xml"), "changed\n");
  EXPECT_EQ(editor.Save(), verdict::kChanged);
}

}  // namespace
}  // namespace caps
