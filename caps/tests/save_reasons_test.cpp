// The reason under each refusal or failure of a save: which field, which file, what the system
// said, and which files a save stopped part-way had already written.
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <gtest/gtest.h>

#include "caps/call_table.h"
#include "caps/load_caps.h"
#include "caps/reasons.h"
#include "caps/save_caps.h"
#include "caps/tests/test_support.h"

namespace caps {
namespace {

namespace fs = std::filesystem;
using testing::SmallMod;
using testing::WriteBytes;
using testing::WriteMod;

#ifdef _WIN32
constexpr int kDiskFull = ERROR_DISK_FULL;
#else
constexpr int kDiskFull = ENOSPC;

// Sets or clears the inode flags `flags` (FS_APPEND_FL, FS_IMMUTABLE_FL), as chattr does; false
// where the file system has none or this user may not set them.
bool SetInodeFlags(const fs::path& file, int flags, bool on) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
  int now = 0;
  bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
  now = on ? (now | flags) : (now & ~flags);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
  if (fd >= 0) ::close(fd);
  return done;
}
#endif

// Fails the first write of a save with a full disk.
struct FullDisk : testing::CallHook {
  int Before(const calls::Entry& call) override { return testing::Is(call, testing::kWriteCall) ? kDiskFull : 0; }
};

class SaveReasonsTest : public testing::TempFolderTest {
 public:
  fs::path Xml(const char* name) const { return root_ / "mod" / "data" / "xml" / name; }
  // Appended, not concatenated: GCC 12 warns falsely (-Wrestrict) on "\"" + text + "\"".
  std::string Quoted(const char* name, const char* then) const {
    std::string text(1, '"');
    text.append(Xml(name).string()).append("\"").append(then);
    return text;
  }
};

TEST_F(SaveReasonsTest, EachFailureSaysWhy) {
  struct Case {
    const char* name;
    bool load;
    std::vector<std::pair<CapField, std::string>> typed;
    std::function<void(SaveReasonsTest&)> before;  // after the load, before the save
    testing::Verdict verdict;
    std::function<std::string(const SaveReasonsTest&)> reason;
  };
  std::vector<Case> cases = {
      // Every such field with its text (a blank after the digits, a number past the range, a
      // Latin-1 letter and a control byte), and which numbers a cap takes.
      {"fields that are no integers", true,
       {{CapField::kPlanetCap, "7 "}, {CapField::kRebelSpace, "2147483648"}, {CapField::kEmpireGround, "12"},
        {CapField::kUnderworldGround, "\xe9\t1"}},
       [](SaveReasonsTest&) {}, testing::verdict::kNotIntegers,
       [](const SaveReasonsTest&) {
         return std::string("Not whole numbers: the planetary cap (\"7 \"), the Rebel space cap (\"2147483648\") and the "
                            "Underworld ground cap (\"\xc3\xa9\\t1\"). A cap takes a whole number from -2147483648 to "
                            "2147483647, or a hexadecimal one up to $FFFFFFFF ($, x or 0x before its digits), with blanks "
                            "allowed before it and nothing after it.");
       }},
      {"no load", false,
       {{CapField::kPlanetCap, "1"}, {CapField::kEmpireSpace, "1"}, {CapField::kRebelSpace, "1"},
        {CapField::kUnderworldSpace, "1"}, {CapField::kOthersSpace, "1"}, {CapField::kEmpireGround, "1"},
        {CapField::kRebelGround, "1"}, {CapField::kUnderworldGround, "1"}},
       [](SaveReasonsTest&) {}, testing::verdict::kNotLoaded,
       [](const SaveReasonsTest&) { return std::string("No mod folder has been loaded yet, or the last load failed."); }},
      {"another program's change", true, {{CapField::kPlanetCap, "7"}},
       [](SaveReasonsTest& test) { WriteBytes(test.Xml("Expansion_factions.xml"), "edited\r\n"); },
       testing::verdict::kChanged,
       [](const SaveReasonsTest& test) {
         return test.Quoted("Expansion_factions.xml", " was changed by another program since it was loaded or saved.");
       }},
      {"a full disk", true, {{CapField::kRebelSpace, "7"}}, [](SaveReasonsTest&) {}, testing::verdict::kWriteFailed,
       [](const SaveReasonsTest& test) { return test.Quoted("Factions.xml", " cannot be written: the disk is full."); }},
      // Seen before the first write: every such file named, none written.
      {"two read-only files", true, {{CapField::kRebelSpace, "7"}, {CapField::kPlanetCap, "8"}},
       [](SaveReasonsTest& test) {
         testing::SetReadOnly(test.Xml("Factions.xml"), true);
         testing::SetReadOnly(test.Xml("gameconstants.xml"), true);
       },
       testing::verdict::kWriteFailed,
       [](const SaveReasonsTest& test) {
         return test.Quoted("Factions.xml", " is read-only. ").append(test.Quoted("gameconstants.xml", " is read-only."));
       }},
  };
#ifndef _WIN32
  // Marks the mode bits do not show, which not even the superuser may write past: refused
  // before the first write, each file named with its mark, not with its owner.
  WriteBytes(root_ / "probe", "");
  if (SetInodeFlags(root_ / "probe", FS_APPEND_FL, true)) {
    SetInodeFlags(root_ / "probe", FS_APPEND_FL, false);
    cases.push_back({"an append-only and an immutable file", true,
                     {{CapField::kRebelSpace, "7"}, {CapField::kPlanetCap, "8"}},
                     [](SaveReasonsTest& test) {
                       ASSERT_TRUE(SetInodeFlags(test.Xml("Factions.xml"), FS_APPEND_FL, true));
                       ASSERT_TRUE(SetInodeFlags(test.Xml("gameconstants.xml"), FS_IMMUTABLE_FL, true));
                     },
                     testing::verdict::kWriteFailed, [](const SaveReasonsTest& test) {
                       return test.Quoted("Factions.xml", " is append-only. ")
                           .append(test.Quoted("gameconstants.xml", " is immutable."));
                     }});
  } else {
    std::cout << "this file system, or this user, cannot set inode flags: append-only and immutable files not tried\n";
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "mod");
    testing::ModFiles files = SmallMod();
    testing::Replace(files.expansion, ">24<", ">22<");
    WriteMod(root_ / "mod", files);
    CapState state;
    MemoryFields fields;
    if (c.load) {
      LoadCaps(state, fields, root_ / "mod");
      ASSERT_TRUE(state.Loaded);
    }
    for (const auto& [field, text] : c.typed) fields[field] = text;
    c.before(*this);
    Outcome outcome;
    {
      std::optional<FullDisk> full;
      if (std::string(c.name) == "a full disk") full.emplace();
      outcome = SaveCaps(state, fields);
    }
    EXPECT_EQ(testing::VerdictOf(outcome), c.verdict);
    EXPECT_EQ(outcome.reason, c.reason(*this));
#ifndef _WIN32
    for (const char* name : {"Factions.xml", "gameconstants.xml"}) {
      SetInodeFlags(Xml(name), FS_APPEND_FL | FS_IMMUTABLE_FL, false);
    }
#endif
  }
}

#ifndef _WIN32
// As an ordinary user, files of mode 644 another user owns: each is named with its owner, and
// none is called read-only, as none carries that mark; nothing is written.
TEST_F(SaveReasonsTest, AnotherUsersFilesSayWhoseTheyAre) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser, to save as another user";
  WriteMod(root_ / "mod", SmallMod());
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The usual unprivileged account.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    CapState state;
    MemoryFields fields;
    LoadCaps(state, fields, root_ / "mod");
    fields[CapField::kRebelSpace] = "7";
    fields[CapField::kPlanetCap] = "8";
    const Outcome outcome = SaveCaps(state, fields);
    const bool refused = testing::VerdictOf(outcome) == testing::verdict::kWriteFailed;
    const std::string shown = refused ? outcome.reason : "not refused with a saving error";
    const bool sent = ::write(pipe_fds[1], shown.data(), shown.size()) == static_cast<ssize_t>(shown.size());
    ::_exit(state.Loaded && sent ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string shown;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(shown, Quoted("Factions.xml", " belongs to user root, and this user may not write it. ") +
                       Quoted("gameconstants.xml", " belongs to user root, and this user may not write it."));
  EXPECT_EQ(testing::ReadBytes(Xml("Factions.xml")), SmallMod().factions);
  EXPECT_EQ(testing::ReadBytes(Xml("gameconstants.xml")), SmallMod().constants);
}
#endif

// A name or line printed in a reason never reaches a terminal as a control character: the
// letters either side of each range of control characters, as UTF-8.
TEST(EscapedText, EscapesExactlyTheControlLetters) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"\x1f \x20", "\\x1f  "},
      {"\x7e\x7f", "~\\x7f"},
      {"\xc2\x80 \xc2\x9f \xc2\xa0", "\\x80 \\x9f \xc2\xa0"},
      {"\t\r\n", "\\t\\r\\n"},
      {"\xff\xc3\xa9", "\\xff\xc3\xa9"},  // a stray byte, then a letter
  };
  for (const auto& c : cases) EXPECT_EQ(EscapedText(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace caps
