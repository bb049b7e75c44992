// A cloned project whose committed symbolic links lead out of it: no command
// writes through such a link into a file outside the project, while links that
// stay inside and the user's own files under the home directory are followed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "command_support.h"
#include "platform/atomic_write.h"
#include "platform/files.h"
#include "scoped_env.h"

namespace pelg::setup {
namespace {

using test_support::ScopedEnv;
using cli::testing::Outcome;
using cli::testing::slurp;
using cli::testing::TempDir;

class OutsideLinksTest : public cli::testing::CommandTest {
 protected:
  OutsideLinksTest() : home_("HOME", outside_.path()), path_("PATH", tools_.path()) {}

  // A committed link at rel in the project, leading to target.
  static void link(const TempDir& project, const std::string& target, const std::string& rel) {
    ASSERT_TRUE(files::mkdirAll(files::dir(project / rel)).ok());
    ASSERT_EQ(::symlink(target.c_str(), (project / rel).c_str()), 0) << rel;
  }
  static Outcome pelg(const TempDir& project, std::vector<std::string> words) {
    words.insert(words.begin(), {"-C", project.path()});
    return cli::testing::run(std::move(words));
  }
  // The refusal of a write through the link at rel, which leads to target.
  static std::string refusal(const std::string& rel, const std::string& target) {
    return "\"" + rel + "\": a symbolic link to \"" + target + "\", outside the project; pelg writes nothing through it";
  }

  TempDir outside_;  // the user's home, where the links lead
  TempDir tools_;    // an empty search path: no AI tool's own program is found

 private:
  ScopedEnv home_, path_;
};

TEST_F(OutsideLinksTest, NoCommandWritesThroughALinkThatLeadsOut) {
  const std::string bashrc = outside_ / ".bashrc", settings = outside_ / "settings.json",
                    order = outside_ / "order.yaml", report = outside_ / "report.md";

  struct Case {
    std::string Name;
    std::string Link;    // in the project
    std::string Target;  // outside it
    std::vector<std::string> Words;
    int Status;
  } cases[] = {
      {"compile --all", "build/rules/acme.x.bundle.json", bashrc, {"compile", "--all"}, 1},
      {"compile -o", "x.bundle.json", bashrc, {"compile", "rules/x.ruleset.yaml", "-o", "x.bundle.json"}, 1},
      {"init", ".gitignore", bashrc, {"init", "--ci", "none"}, 1},
      {"mcp install", ".mcp.json", settings, {"mcp", "install", "claude", "--scope", "project"}, 1},
      {"derive -o", "gen/order.ruleset.yaml", order,
       {"derive", "api/openapi.yaml", "--schema", "Order", "--id", "acme.order", "-o", "gen/order.ruleset.yaml"}, 1},
      {"derive -o into a linked directory", "gen", outside_ / "gen",
       {"derive", "api/openapi.yaml", "--schema", "Order", "--id", "acme.order", "-o", "gen/order.ruleset.yaml"}, 1},
      {"analyze -o", "report.md", report, {"analyze", "--format", "md", "-o", "report.md"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    outside_.write(".bashrc", "export KEEP=1\n");
    outside_.write("settings.json", "{\"mine\": true}\n");
    outside_.write("order.yaml", "kept: yes\n");
    outside_.write("report.md", "# mine\n");
    ASSERT_TRUE(files::removeTree(outside_ / "gen").ok());
    ASSERT_TRUE(files::mkdirAll(outside_ / "gen").ok());
    TempDir clone;
    clone.write("pelg.yaml", "pelg: 1\nproject:\n  name: shop\n");
    cli::testing::writeRuleset(clone);
    clone.write("api/openapi.yaml", cli::testing::kOrderAPI);
    link(clone, c.Target, c.Link);

    Outcome got = pelg(clone, c.Words);
    EXPECT_EQ(got.Status, c.Status) << got.Out << got.Err;
    EXPECT_NE(got.Err.find(refusal(c.Link, c.Target)), std::string::npos) << got.Err;
    EXPECT_EQ(slurp(bashrc), "export KEEP=1\n");
    EXPECT_EQ(slurp(settings), "{\"mine\": true}\n");
    EXPECT_EQ(slurp(order), "kept: yes\n");
    EXPECT_EQ(slurp(report), "# mine\n");
    EXPECT_EQ(*files::readDir(outside_ / "gen"), std::vector<std::string>{});
    EXPECT_EQ(files::lstat(clone / c.Link)->Type, files::FileType::Symlink);
  }
}

TEST_F(OutsideLinksTest, AToolsOwnCommandIsNotRunToWriteThroughALinkThatLeadsOut) {
  // A stand-in for claude's own program, which writes the project's file wherever it leads.
  const std::string program = tools_.write("claude", "#!/bin/sh\necho written >> .mcp.json\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  const std::string settings = outside_.write("settings.json", "{\"mine\": true}\n");
  dir_.write("pelg.yaml", "pelg: 1\nproject:\n  name: shop\n");
  link(dir_, settings, ".mcp.json");

  Outcome got = pelg(dir_, {"mcp", "install", "claude", "--scope", "project"});
  EXPECT_EQ(got.Status, 1) << got.Out << got.Err;
  EXPECT_NE(got.Err.find(refusal(".mcp.json", settings)), std::string::npos) << got.Err;
  EXPECT_EQ(slurp(settings), "{\"mine\": true}\n");
}

TEST_F(OutsideLinksTest, LinksInsideTheProjectAndInTheHomeDirectoryAreFollowed) {
  dir_.write("pelg.yaml", "pelg: 1\nproject:\n  name: shop\n");
  dir_.write("reports/latest.md", "old\n");
  link(dir_, "reports/latest.md", "report.md");
  Outcome analyzed = pelg(dir_, {"analyze", "--format", "md", "-o", "report.md"});
  ASSERT_EQ(analyzed.Status, 0) << analyzed.Err;
  EXPECT_NE(slurp(dir_ / "reports/latest.md"), "old\n");
  EXPECT_EQ(files::lstat(dir_ / "report.md")->Type, files::FileType::Symlink);

  // A dotfile manager keeps the user's files elsewhere and links them into the home directory.
  const std::string kept = dir_.write("dotfiles/cursor-mcp.json", "{}\n");
  ASSERT_TRUE(files::mkdirAll(outside_ / ".cursor").ok());
  ASSERT_EQ(::symlink(kept.c_str(), (outside_ / ".cursor/mcp.json").c_str()), 0);
  Outcome installed = pelg(dir_, {"mcp", "install", "cursor", "--scope", "user"});
  ASSERT_EQ(installed.Status, 0) << installed.Err;
  EXPECT_NE(slurp(kept).find("pellagon"), std::string::npos);
  EXPECT_EQ(files::lstat(outside_ / ".cursor/mcp.json")->Type, files::FileType::Symlink);
}

}  // namespace
}  // namespace pelg::setup
