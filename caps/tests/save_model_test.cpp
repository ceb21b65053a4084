// The save against its model on seeded random mods: MUSTERLY_MODEL_RUNS runs (100 unless set),
// so CI can run thousands where a developer's test run takes a few hundred.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "caps/tests/save_model.h"
#include "caps/tests/test_support.h"

namespace caps {
namespace {

class SaveModelTest : public testing::TempFolderTest {};

TEST_F(SaveModelTest, SavesOfRandomModsMatchTheModel) {
  const char* runs_text = std::getenv("MUSTERLY_MODEL_RUNS");
  const unsigned long runs = runs_text ? std::strtoul(runs_text, nullptr, 10) : 100;
  int failures = 0;
  for (unsigned long seed = 1; seed <= runs && failures < 5; ++seed) {
    const std::string failure = testing::RunSaveModel(seed, root_ / std::to_string(seed % 16));
    if (!failure.empty()) {
      ADD_FAILURE() << failure;
      ++failures;
    }
  }
}

}  // namespace
}  // namespace caps
