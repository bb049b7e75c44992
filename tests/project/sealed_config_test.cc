// A sealed context: the project is its directory alone, whatever lies above it
// and whatever the environment says.

#include <gtest/gtest.h>

#include "command_support.h"
#include "project/config.h"
#include "scoped_env.h"

namespace pelg::project {
namespace {

using test_support::ScopedEnv;
using cli::testing::TempDir;

TEST(SealedConfigTest, TheSearchEndsAtTheDirectoryAndTheSettingsAreNotRead) {
  TempDir above;
  above.write("pelg.yaml", "pelg: 1\n");
  above.write("inner/.keep", "");
  ScopedEnv config("PELG_CONFIG", above / "pelg.yaml");
  ScopedEnv rules("PELG_RULES_DIR", above / "elsewhere");
  ScopedEnv out("PELG_OUT_DIR", above / "built");

  Invocation open;
  open.Dir = above / "inner";
  Invocation sealed = open;
  sealed.Sealed = true;

  EXPECT_EQ(*findConfig(open), above / "pelg.yaml");
  Result<std::string> none = findConfig(sealed);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(isNoConfig(none.error()));
  EXPECT_EQ(*projectRoot(sealed), above / "inner");
  {
    // Without the variable the open search climbs; the sealed one still does not.
    ScopedEnv unset("PELG_CONFIG", std::nullopt);
    EXPECT_EQ(*findConfig(open), above / "pelg.yaml");
    EXPECT_FALSE(findConfig(sealed).ok());
  }

  // A configuration in the directory itself is found, its directories its own.
  above.write("inner/pelg.yaml", "pelg: 1\nrules: {dir: policy}\n");
  Result<Config> own = loadConfig(sealed);
  ASSERT_TRUE(own.ok()) << own.error().message();
  EXPECT_EQ(own->Path, above / "inner/pelg.yaml");
  EXPECT_EQ(own->rulesDir(), above / "inner/policy");
  EXPECT_EQ(own->outDir(), above / "inner/build/rules");
  Result<Config> operators = loadConfig(open);
  ASSERT_TRUE(operators.ok());
  EXPECT_EQ(operators->rulesDir(), above / "elsewhere");
  EXPECT_EQ(operators->outDir(), above / "built");
}

}  // namespace
}  // namespace pelg::project
