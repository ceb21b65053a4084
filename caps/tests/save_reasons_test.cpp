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
    const char* message;
    std::function<std::string(const SaveReasonsTest&)> reason;
  };
  const std::vector<Case> cases = {
      {"a field that is no integer", true, {{CapField::kEmpireSpace, "4x"}}, [](SaveReasonsTest&) {},
       kEnterIntegersMessage,
       [](const SaveReasonsTest&) { return std::string("The Empire space cap is not a whole number."); }},
      {"no load", false,
       {{CapField::kPlanetCap, "1"}, {CapField::kEmpireSpace, "1"}, {CapField::kRebelSpace, "1"},
        {CapField::kUnderworldSpace, "1"}, {CapField::kOthersSpace, "1"}, {CapField::kEmpireGround, "1"},
        {CapField::kRebelGround, "1"}, {CapField::kUnderworldGround, "1"}},
       [](SaveReasonsTest&) {}, kLoadFirstMessage,
       [](const SaveReasonsTest&) { return std::string("No mod folder has been loaded yet, or the last load failed."); }},
      {"another program's change", true, {{CapField::kPlanetCap, "7"}},
       [](SaveReasonsTest& test) { WriteBytes(test.Xml("Expansion_factions.xml"), "edited\r\n"); },
       kFilesChangedMessage,
       [](const SaveReasonsTest& test) {
         return test.Quoted("Expansion_factions.xml", " was changed by another program since it was loaded or saved.");
       }},
      {"a full disk", true, {{CapField::kRebelSpace, "7"}}, [](SaveReasonsTest&) {}, kSavingErrorMessage,
       [](const SaveReasonsTest& test) { return test.Quoted("Factions.xml", " cannot be written: the disk is full."); }},
      {"a read-only file after a written one", true, {{CapField::kRebelSpace, "7"}, {CapField::kPlanetCap, "8"}},
       [](SaveReasonsTest& test) { testing::SetReadOnly(test.Xml("gameconstants.xml"), true); },
       kSavingErrorMessage,
       [](const SaveReasonsTest& test) {
         return test.Quoted("gameconstants.xml", " is read-only. Already saved before that: ")
             .append(test.Quoted("Factions.xml", "."));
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
      ASSERT_TRUE(state.Loaded);
    }
    for (const auto& [field, text] : c.typed) fields[field] = text;
    c.before(*this);
    {
      std::optional<FullDisk> full;
      if (std::string(c.name) == "a full disk") full.emplace();
      SaveCaps(state, fields);
    }
    EXPECT_EQ(fields.messages, (std::vector<std::string>{std::string(c.message) + "\n\n" + c.reason(*this)}));
  }
}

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
