// The reason under each refusal or failure of a save: which field, which file, what the system
// said, and which files a save stopped part-way had already written.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include <gtest/gtest.h>

#include "caps/fault_seam.h"
#include "caps/load_caps.h"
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
#endif

// Fails the first write of a save with a full disk.
struct FullDisk : seam::Hook {
  FullDisk() { seam::hook = this; }
  ~FullDisk() override { seam::hook = nullptr; }
  int Before(seam::Call call) override { return call == seam::Call::kWrite ? kDiskFull : 0; }
};

class SaveReasonsTest : public testing::TempFolderTest {
 public:
  fs::path Xml(const char* name) const { return root_ / "mod" / "data" / "xml" / name; }
  std::string Quoted(const char* name) const { return "\"" + Xml(name).string() + "\""; }
};

TEST_F(SaveReasonsTest, EachFailureSaysWhy) {
  struct Case {
    const char* name;
    bool load;
    std::function<void(SaveReasonsTest&, MemoryFields&)> before;  // after the load, before the save
    const char* message;
    std::function<std::string(const SaveReasonsTest&)> reason;
  };
  const std::vector<Case> cases = {
      {"a field that is no integer", true,
       [](SaveReasonsTest&, MemoryFields& fields) { fields[CapField::kEmpireSpace] = "4x"; }, kEnterIntegersMessage,
       [](const SaveReasonsTest&) { return std::string("The Empire space cap is not a whole number."); }},
      {"no load", false, [](SaveReasonsTest&, MemoryFields& fields) { fields.texts.fill("1"); }, kLoadFirstMessage,
       [](const SaveReasonsTest&) { return std::string("No mod folder has been loaded yet, or the last load failed."); }},
      {"another program's change", true,
       [](SaveReasonsTest& test, MemoryFields& fields) {
         fields[CapField::kPlanetCap] = "7";
         WriteBytes(test.Xml("Expansion_factions.xml"), "edited\r\n");
       },
       kFilesChangedMessage,
       [](const SaveReasonsTest& test) {
         return test.Quoted("Expansion_factions.xml") + " was changed by another program since it was loaded or saved.";
       }},
      {"a full disk", true, [](SaveReasonsTest&, MemoryFields& fields) { fields[CapField::kRebelSpace] = "7"; },
       kSavingErrorMessage,
       [](const SaveReasonsTest& test) { return test.Quoted("Factions.xml") + " cannot be written: the disk is full."; }},
      {"a read-only file after a written one", true,
       [](SaveReasonsTest& test, MemoryFields& fields) {
         fields[CapField::kRebelSpace] = "7";
         fields[CapField::kPlanetCap] = "8";
         fs::permissions(test.Xml("gameconstants.xml"),
                         fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       },
       kSavingErrorMessage,
       [](const SaveReasonsTest& test) {
         return test.Quoted("gameconstants.xml") + " is read-only. Already saved before that: " +
                test.Quoted("Factions.xml") + ".";
       }},
  };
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
      ASSERT_TRUE(state.loaded);
    }
    c.before(*this, fields);
    {
      std::optional<FullDisk> full;
      if (std::string(c.name) == "a full disk") full.emplace();
      SaveCaps(state, fields);
    }
    EXPECT_EQ(fields.messages, (std::vector<std::string>{std::string(c.message) + "\n\n" + c.reason(*this)}));
  }
}

}  // namespace
}  // namespace caps
