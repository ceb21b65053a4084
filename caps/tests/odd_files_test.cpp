// Data files that are not what they seem: pipes, sockets, devices, folders, two names for one
// file, UTF-16/32 text, a file past the size limit. Found at the load, or swapped in between the
// load and the save: never a hang, never a write, and a reason saying what is wrong.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "caps/caps_error.h"
#include "caps/call_table.h"
#include "caps/file_io.h"
#include "caps/file_stamp.h"
#include "caps/load_caps.h"
#include "caps/save_caps.h"
#include "caps/tests/line_list_support.h"
#include "caps/tests/test_support.h"

namespace caps {
namespace {

namespace fs = std::filesystem;
using testing::ModFiles;
using testing::ReadBytes;
using testing::SmallMod;
using testing::WriteBytes;
using testing::WriteMod;
using testing::VerdictOf;
namespace verdict = testing::verdict;

// `text` as UTF-16 (little or big endian), ASCII only.
std::string Utf16(const std::string& text, bool little) {
  std::string wide;
  for (char c : text) {
    wide += little ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return wide;
}

struct Odd {
  const char* name;
  // Puts the odd thing at `file`, in the mod's data folder `xml`; false when it cannot be made here.
  std::function<bool(const fs::path& file, const fs::path& xml)> make;
  const char* reason;  // part of the reason a load gives; empty: the load succeeds
};

#ifndef _WIN32
bool Link(const fs::path& file, const fs::path& to) {
  std::error_code ec;
  fs::remove(file, ec);
  fs::create_symlink(to, file, ec);
  return !ec;
}
#endif

bool HardLink(const fs::path& file, const fs::path& to) {
  std::error_code ec;
  fs::remove(file, ec);
  fs::create_hard_link(to, file, ec);
  return !ec;
}

bool Write(const fs::path& file, const std::string& bytes) {
  std::error_code ec;
  fs::remove(file, ec);
  WriteBytes(file, bytes);
  return true;
}

std::vector<Odd> OddFiles() {
  const std::string constants = SmallMod().constants;
  std::vector<Odd> odd = {
      {"a folder", [](const fs::path& file, const fs::path&) { return fs::remove(file) && fs::create_directory(file); },
       "is not a regular file"},
      {"a hard link to another data name",
       [](const fs::path& file, const fs::path& xml) { return HardLink(file, xml / "gameconstants.xml"); },
       "are the same file"},
      {"UTF-16 LE with a mark",
       [=](const fs::path& file, const fs::path&) { return Write(file, "\xFF\xFE" + Utf16(constants, true)); },
       "UTF-16 or UTF-32"},
      {"UTF-16 BE with a mark",
       [=](const fs::path& file, const fs::path&) { return Write(file, "\xFE\xFF" + Utf16(constants, false)); },
       "UTF-16 or UTF-32"},
      {"UTF-16 LE without a mark",
       [=](const fs::path& file, const fs::path&) { return Write(file, Utf16(constants, true)); }, "UTF-16 or UTF-32"},
      {"UTF-16 BE without a mark",
       [=](const fs::path& file, const fs::path&) { return Write(file, Utf16(constants, false)); }, "UTF-16 or UTF-32"},
      {"UTF-32 LE with a mark",
       [=](const fs::path& file, const fs::path&) {
         std::string wide("\xFF\xFE\0\0", 4);
         for (char c : constants) wide += std::string{c, '\0', '\0', '\0'};
         return Write(file, wide);
       },
       "UTF-16 or UTF-32"},
      {"a sparse file past the size limit",
       [](const fs::path& file, const fs::path&) {
         Write(file, "<");
         std::error_code ec;
         fs::resize_file(file, (std::uintmax_t{1} << 30) + 1, ec);
         return !ec;
       },
       "larger than 1 GiB"},
#ifndef _WIN32
      {"a FIFO", [](const fs::path& file, const fs::path&) { return fs::remove(file) && ::mkfifo(file.c_str(), 0644) == 0; },
       "is not a regular file"},
      {"a socket",
       [](const fs::path& file, const fs::path&) {
         fs::remove(file);
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         if (file.native().size() >= sizeof address.sun_path) return false;
         file.native().copy(address.sun_path, file.native().size());
         const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         ::close(fd);
         return bound;
       },
       "is not a regular file"},
      // Only the superuser may make a device; a link to one outside the mod is refused anyway.
      {"a character device made in the mod",
       [](const fs::path& file, const fs::path&) {
         return ::geteuid() == 0 && fs::remove(file) && ::mknod(file.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       },
       "is not a regular file"},
      {"a link to another data name",
       [](const fs::path& file, const fs::path&) { return Link(file, "gameconstants.xml"); }, "are the same file"},
#endif
  };
  return odd;
}

class OddFilesTest : public testing::TempFolderTest {
 protected:
  fs::path Mod() const { return root_ / "mod"; }
  fs::path Xml() const { return Mod() / "data" / "xml"; }

  // Loads the mod and saves `value` as the Rebel space cap, which must go through.
  void SaveRebelSpace(const char* value) {
    CapState state;
    MemoryFields fields;
    LoadCaps(state, fields, Mod());
    ASSERT_TRUE(state.Loaded);
    fields[CapField::kRebelSpace] = value;
    EXPECT_EQ(VerdictOf(SaveCaps(state, fields)), verdict::kSaved);
  }

  // Runs `check` where a hang fails the test instead of blocking the suite: in a child process
  // with an alarm on POSIX. Windows has no data file that could block.
  void Bounded(const std::function<void()>& check) {
#ifdef _WIN32
    check();
#else
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(30);
      check();
      ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << "it hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "see the child's failures above";
#endif
  }
};

TEST_F(OddFilesTest, AtTheLoad) {
  for (const Odd& odd : OddFiles()) {
    SCOPED_TRACE(odd.name);
    fs::remove_all(Mod());
    WriteMod(Mod(), SmallMod());
    if (!odd.make(Xml() / "Factions.xml", Xml())) {
      std::cout << "skipped here: " << odd.name << '\n';
      continue;
    }
    const std::string constants = ReadBytes(Xml() / "gameconstants.xml");
    Bounded([&] {
      CapState state;
      MemoryFields fields;
      const Outcome outcome = LoadCaps(state, fields, Mod());
      EXPECT_FALSE(state.Loaded);
      EXPECT_EQ(VerdictOf(outcome), verdict::kLoadFailed);
      EXPECT_NE(outcome.reason.find(odd.reason), std::string::npos) << outcome.reason;
      // Nothing can be saved after a load that failed.
      for (CapField field : kAllCapFields) fields[field] = "77";
      EXPECT_EQ(VerdictOf(SaveCaps(state, fields)), verdict::kNotLoaded);
    });
    EXPECT_EQ(ReadBytes(Xml() / "gameconstants.xml"), constants);
  }
}

// The same things put in the factions file's place after the load: the save's check finds a
// change there and writes nothing.
TEST_F(OddFilesTest, SwappedInBeforeTheSave) {
  for (const Odd& odd : OddFiles()) {
    SCOPED_TRACE(odd.name);
    fs::remove_all(Mod());
    WriteMod(Mod(), SmallMod());
    CapState state;
    MemoryFields fields;
    LoadCaps(state, fields, Mod());
    ASSERT_TRUE(state.Loaded);
    if (!odd.make(Xml() / "Factions.xml", Xml())) continue;
    const std::string constants = ReadBytes(Xml() / "gameconstants.xml");
    const std::string expansion = ReadBytes(Xml() / "Expansion_factions.xml");
    Bounded([&] {
      fields[CapField::kRebelSpace] = "77";
      fields[CapField::kPlanetCap] = "78";
      fields[CapField::kUnderworldSpace] = "79";
      EXPECT_EQ(VerdictOf(SaveCaps(state, fields)), verdict::kChanged);
    });
    EXPECT_EQ(ReadBytes(Xml() / "gameconstants.xml"), constants);
    EXPECT_EQ(ReadBytes(Xml() / "Expansion_factions.xml"), expansion);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Xml())) ++entries;
    EXPECT_EQ(entries, 3u);
  }
}

// UTF-8 with a byte-order mark is 8-bit text: the mark stays part of the first line.
TEST_F(OddFilesTest, Utf8MarkIsFine) {
  ModFiles files = SmallMod();
  files.factions = "\xEF\xBB\xBF" + files.factions;
  WriteMod(Mod(), files);
  ASSERT_NO_FATAL_FAILURE(SaveRebelSpace("77"));
  const std::string factions = ReadBytes(Xml() / "Factions.xml");
  EXPECT_EQ(factions.rfind("\xEF\xBB\xBF<?xml", 0), 0u);
  EXPECT_NE(factions.find(">77<"), std::string::npos);
}

// A data file with a second name elsewhere (a shared copy): the change reaches both names.
TEST_F(OddFilesTest, HardLinkedFileSeesTheChangeUnderEveryName) {
  WriteMod(Mod(), SmallMod());
  const fs::path shared = root_ / "shared-Factions.xml";
  ASSERT_TRUE(HardLink(shared, Xml() / "Factions.xml"));
  ASSERT_NO_FATAL_FAILURE(SaveRebelSpace("77"));
  EXPECT_EQ(ReadBytes(shared), ReadBytes(Xml() / "Factions.xml"));
  EXPECT_NE(ReadBytes(shared).find(">77<"), std::string::npos);
#ifndef _WIN32
  EXPECT_EQ(fs::hard_link_count(shared), 2u);  // the library gives 1 on Windows whatever the count
#endif
}

#ifndef _WIN32
// Files of another owner keep their owner and group: saved by the superuser, by another member
// of the file's group (a child process as that user), for whom a new file would be its own, and
// by the owner, for whom the file's group is another of its groups than the one a new file gets.
TEST_F(OddFilesTest, OwnerAndGroupStay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to hand files to other users";
  constexpr uid_t kOwner = 65534;    // nobody
  constexpr uid_t kMember = 1;       // daemon
  constexpr gid_t kShared = 100;     // users
  WriteMod(Mod(), SmallMod());
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    ASSERT_EQ(::chown(entry.path().c_str(), kOwner, kShared), 0);
    ASSERT_EQ(::chmod(entry.path().c_str(), entry.is_directory() ? 0775 : 0664), 0);
  }
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  constexpr gid_t kOwnersOwn = 65534;  // nogroup
  struct Case {
    const char* name;
    uid_t user;          // 0: the superuser
    gid_t primary;       // the group a new file of that user gets
    const char* value;
  };
  for (const Case& c : {Case{"the superuser", 0, 0, "77"}, Case{"a member of the group", kMember, kShared, "78"},
                        Case{"the owner, in the group as another of its groups", kOwner, kOwnersOwn, "79"}}) {
    SCOPED_TRACE(c.name);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const gid_t groups[] = {kShared};
      if (c.user != 0 && (::setgroups(1, groups) != 0 || ::setgid(c.primary) != 0 || ::setuid(c.user) != 0)) ::_exit(2);
      CapState state;
      MemoryFields fields;
      LoadCaps(state, fields, Mod());
      fields[CapField::kRebelSpace] = c.value;
      ::_exit(VerdictOf(SaveCaps(state, fields)) == verdict::kSaved ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st {};
    ASSERT_EQ(::stat((Xml() / "Factions.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_gid, kShared);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_NE(ReadBytes(Xml() / "Factions.xml").find(std::string(">") + c.value + "<"), std::string::npos);
  }
}

// An opening that would block is waited for only on a regular file, where it is a lease whose
// holder has been asked to let go; a FIFO (or a device) that says so is refused at once.
TEST_F(OddFilesTest, OnlyARegularFileIsWaitedFor) {
  struct WouldBlock : testing::CallHook {
    int opens = 0;
    int Before(const calls::Entry& call) override {
      if (!testing::Is(call, "open")) return 0;
      ++opens;
      return EWOULDBLOCK;
    }
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool waits;
  };
  const Case cases[] = {
      {"a regular file", [](const fs::path& file) { WriteBytes(file, "bytes"); }, true},
      {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = root_ / c.name;
    ASSERT_NO_FATAL_FAILURE(c.make(file));
    const auto saved_wait = calls::lock_wait;
    calls::lock_wait = std::chrono::milliseconds(c.waits ? 50 : 20'000);
    std::string reason;
    int opens = 0;
    {
      WouldBlock would_block;
      try {
        StampOnDisk(file);
      } catch (const CapsError& error) {
        reason = error.reason();
      }
      opens = would_block.opens;
    }
    calls::lock_wait = saved_wait;
    EXPECT_NE(reason.find("in use by another program"), std::string::npos) << reason;
    EXPECT_EQ(opens > 1, c.waits) << opens << " opens";
  }
}

// Every extended attribute of `file` (its access control list among them), by name.
std::map<std::string, std::string> AttributesOf(const fs::path& file) {
  std::map<std::string, std::string> found;
  std::string names(4096, '\0');
  const ssize_t listed = ::listxattr(file.c_str(), names.data(), names.size());
  if (listed < 0) return found;
  names.resize(static_cast<std::size_t>(listed));
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const std::string name = names.c_str() + at;
    std::string value(4096, '\0');
    const ssize_t size = ::getxattr(file.c_str(), name.c_str(), value.data(), value.size());
    value.resize(static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
    found[name] = value;
  }
  return found;
}

// What a file carries besides its bytes stays through a save: a teammate's entry in its access
// control list and a user attribute are given to the new file; a security label the saving user
// may not set makes the save rewrite the file in place, which keeps everything.
TEST_F(OddFilesTest, AccessControlListAndAttributesStay) {
  constexpr uid_t kOwner = 65534;  // nobody
  const fs::path factions = Xml() / "Factions.xml";
  WriteMod(Mod(), SmallMod());
  if (::setxattr(factions.c_str(), "user.probe", "1", 1, 0) != 0) {
    GTEST_SKIP() << "the file system of " << root_ << " has no user extended attributes (" << std::strerror(errno)
                 << "); set TEST_TMPDIR to a folder on one that has";
  }
  struct Case {
    const char* name;
    bool as_owner;  // saved by the file's owner, an ordinary user, rather than the superuser
    bool label;     // also carries a security label, which only the superuser may set
    bool replaced;  // the save puts a new file in its place, rather than rewriting it
  };
  const Case cases[] = {
      {"saved by its owner", true, false, true},
      {"saved by the superuser", false, false, true},
      {"with a label its owner may not set", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (::geteuid() != 0 && (!c.as_owner || c.label)) {
      std::cout << "skipped here, needs the superuser: " << c.name << '\n';
      continue;
    }
    fs::remove_all(Mod());
    WriteMod(Mod(), SmallMod());
    if (::geteuid() == 0 && c.as_owner) {
      for (const auto& entry : fs::recursive_directory_iterator(Mod())) {
        ASSERT_EQ(::chown(entry.path().c_str(), kOwner, kOwner), 0);
      }
      ASSERT_EQ(::chown(Mod().c_str(), kOwner, kOwner), 0);
    }
    // From Debian's acl and attr packages, as a user would set them.
    const std::string quoted = "'" + factions.string() + "'";
    ASSERT_EQ(std::system(("setfacl -m u:daemon:rw " + quoted).c_str()), 0);
    ASSERT_EQ(std::system(("setfattr -n user.origin -v 'shared copy' " + quoted).c_str()), 0);
    if (c.label) {
      ASSERT_EQ(std::system(("setfattr -n security.musterly -v reviewed " + quoted).c_str()), 0);
    }
    const std::map<std::string, std::string> before = AttributesOf(factions);
    ASSERT_EQ(before.count("system.posix_acl_access"), 1u);
    ASSERT_EQ(before.count("user.origin"), 1u);
    struct stat old_st {};
    ASSERT_EQ(::stat(factions.c_str(), &old_st), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::geteuid() == 0 && c.as_owner && (::setgroups(0, nullptr) != 0 || ::setgid(kOwner) != 0 || ::setuid(kOwner) != 0)) {
        ::_exit(2);
      }
      CapState state;
      MemoryFields fields;
      LoadCaps(state, fields, Mod());
      fields[CapField::kRebelSpace] = "77";
      ::_exit(VerdictOf(SaveCaps(state, fields)) == verdict::kSaved ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not go through";
    EXPECT_NE(ReadBytes(factions).find(">77<"), std::string::npos);
    EXPECT_EQ(AttributesOf(factions), before);
    struct stat st {};
    ASSERT_EQ(::stat(factions.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, old_st.st_mode);
    EXPECT_EQ(st.st_ino != old_st.st_ino, c.replaced);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Xml())) ++entries;
    EXPECT_EQ(entries, 3u);
  }
}

// A folder with a default access control list gives every new file one. A file without a list
// of its own has none after a save either, its permission bits as before, so a user the owner
// shut out stays out; a file with its own keeps exactly that one.
TEST_F(OddFilesTest, FolderDefaultAccessListReachesNoFile) {
  const fs::path factions = Xml() / "Factions.xml";
  WriteMod(Mod(), SmallMod());
  const std::string folder = "'" + Xml().string() + "'";
  if (std::system(("setfacl -d -m u:daemon:rwx " + folder + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "the file system of " << root_ << " has no access control lists; set TEST_TMPDIR to one that has";
  }
  struct Case {
    const char* name;
    const char* own_list;  // setfacl's entry for the file's own list, or none
  };
  for (const Case& c : {Case{"a file without a list", nullptr}, Case{"a file with its own list", "u:bin:r"}}) {
    SCOPED_TRACE(c.name);
    WriteBytes(factions, SmallMod().factions);
    ASSERT_EQ(::chmod(factions.c_str(), 0640), 0);
    const std::string quoted = "'" + factions.string() + "'";
    ASSERT_EQ(std::system(("setfacl -b " + quoted).c_str()), 0);
    if (c.own_list != nullptr) {
      ASSERT_EQ(std::system(("setfacl -m " + std::string(c.own_list) + " " + quoted).c_str()), 0);
    }
    const std::map<std::string, std::string> before = AttributesOf(factions);
    ASSERT_EQ(before.count("system.posix_acl_access"), c.own_list != nullptr ? 1u : 0u);
    struct stat old_st {};
    ASSERT_EQ(::stat(factions.c_str(), &old_st), 0);
    CapState state;
    MemoryFields fields;
    LoadCaps(state, fields, Mod());
    fields[CapField::kRebelSpace] = c.own_list != nullptr ? "78" : "77";
    EXPECT_EQ(VerdictOf(SaveCaps(state, fields)), verdict::kSaved);
    struct stat st {};
    ASSERT_EQ(::stat(factions.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, old_st.st_ino) << "rewritten in place, not replaced";
    EXPECT_EQ(AttributesOf(factions), before);
    EXPECT_EQ(st.st_mode, old_st.st_mode);
  }
}
#endif

// A file made read-only after the save checked every file it writes (by another program,
// between two files of one save) is still never replaced: the replace asks again itself.
TEST_F(OddFilesTest, ReplaceAsksAgainWhetherTheFileIsReadOnly) {
  const fs::path file = root_ / "made read-only.xml";
  WriteBytes(file, "old\r\n");
  fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_THROW(testing::ReplaceFile(file, [](ByteSink& sink) { sink.Write("new\r\n"); }), CapsError);
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(ReadBytes(file), "old\r\n");
}

}  // namespace
}  // namespace caps
