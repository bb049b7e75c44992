#include "project/global_options.h"

#include <gtest/gtest.h>

#include <string>

#include "project/usage.h"

namespace pelg::project {
namespace {

// A word gives a global option as the front door reads it: an option that takes no
// value only as the whole word, a valued one also with "=" and its value.
TEST(GlobalOptionsTest, AWordGivesTheOptionItSpells) {
  struct Case {
    const char* Word;
    const char* Name;  // nullptr: no global option
  } cases[] = {
      {"-C", "-C"},
      {"-C=d", "-C"},
      {"-C=", "-C"},
      {"--config", "--config"},
      {"--config=x.yaml", "--config"},
      {"--no-color", "--no-color"},
      {"-h", "--help"},
      {"--help", "--help"},
      {"-V", "--version"},
      {"--version", "--version"},
      {"-Cdir", nullptr},
      {"--no-color=1", nullptr},
      {"-h=1", nullptr},
      {"--version=1", nullptr},
      {"-c", nullptr},
      {"--configs", nullptr},
      {"check", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const GlobalOption* option = globalOption(c.Word);
    if (c.Name == nullptr) {
      EXPECT_EQ(option, nullptr) << c.Word;
    } else {
      ASSERT_NE(option, nullptr) << c.Word;
      EXPECT_EQ(option->Name, c.Name) << c.Word;
    }
  }
}

// The usage text names the options of the table that it shows, in the table's order.
TEST(GlobalOptionsTest, TheUsageTextNamesThemFromTheTable) {
  std::string shown;
  for (const GlobalOption& option : globalOptions()) {
    if (option.InUsage) shown += " [" + option.Name + (option.valued() ? " " + option.Value : "") + "]";
  }
  EXPECT_EQ(shown, " [-C <dir>] [--config <pelg.yaml>] [--no-color]");
  EXPECT_TRUE(usageText("pelg").starts_with("usage: pelg" + shown + " <command> [arguments]\n\n"));
}

}  // namespace
}  // namespace pelg::project
