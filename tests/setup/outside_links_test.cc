// A cloned project that commits symbolic links: no command writes a project
// file through a link, whether it leads out of the project or into it (into
// .git), while the user's own files under the home directory follow theirs.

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
  // The refusal of a write through the link at rel, which leads to target inside the project.
  static std::string insideRefusal(const std::string& rel, const std::string& target) {
    return "\"" + rel + "\": a symbolic link to \"" + target + "\"; pelg writes nothing through a link in the project";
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
    bool Batch = false;  // a batch writer, which names the place in .git the link leads to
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

TEST_F(OutsideLinksTest, AToolsOwnCommandIsNotRunToWriteThroughALink) {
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

  // Nor through one that stays inside, into .git.
  const std::string config = dir_.write(".git/config", "[core]\n");
  ASSERT_EQ(::unlink((dir_ / ".mcp.json").c_str()), 0);
  link(dir_, ".git/config", ".mcp.json");
  got = pelg(dir_, {"mcp", "install", "claude", "--scope", "project"});
  EXPECT_EQ(got.Status, 1) << got.Out << got.Err;
  EXPECT_NE(got.Err.find(insideRefusal(".mcp.json", config)), std::string::npos) << got.Err;
  EXPECT_EQ(slurp(config), "[core]\n");
}

// A clone that commits links into its own .git (a hook a hook manager made
// executable, the repository's configuration): every command that writes a
// project file refuses the link and writes nothing. The commands that write a
// batch of files (init, agent install) follow a user's links within the project
// but never into .git, and say so; the others refuse any link in the project.
TEST_F(OutsideLinksTest, NoCommandWritesThroughALinkInsideTheProject) {
  struct Case {
    std::string Name;
    std::string Link;    // in the project
    std::string Target;  // what the link's text says
    std::vector<std::string> Words;
    int Status;
    bool Batch = false;  // a batch writer, which names the place in .git the link leads to
  } cases[] = {
      {"compile --all, bundle", "build/rules/acme.x.bundle.json", "../../.git/hooks/pre-commit",
       {"compile", "--all"}, 1},
      {"compile --all, manifest", "build/rules/acme.x.server.manifest.json", "../../.git/config",
       {"compile", "--all"}, 1},
      {"compile --all into a linked directory", "build", ".git", {"compile", "--all"}, 1},
      {"compile -o", "x.bundle.json", ".git/config",
       {"compile", "rules/x.ruleset.yaml", "-o", "x.bundle.json"}, 1},
      {"manifest -o", "x.manifest.json", ".git/config",
       {"manifest", "rules/x.ruleset.yaml", "--channel", "server", "-o", "x.manifest.json"}, 1},
      {"derive -o", "gen/order.ruleset.yaml", "../.git/config",
       {"derive", "api/openapi.yaml", "--schema", "Order", "--id", "acme.order", "-o", "gen/order.ruleset.yaml"}, 1},
      {"derive -o into a linked directory", "gen", ".git/hooks",
       {"derive", "api/openapi.yaml", "--schema", "Order", "--id", "acme.order", "-o", "gen/pre-commit"}, 1},
      {"analyze -o", "report.md", ".git/description",
       {"analyze", "--format", "md", "-o", "report.md"}, 1},
      {"analyze -o to a link that stays out of .git", "report.md", "reports/latest.md",
       {"analyze", "--format", "md", "-o", "report.md"}, 1},
      {"analyze --write-baseline", "baseline.json", ".git/config",
       {"analyze", "--format", "sarif", "--write-baseline", "baseline.json"}, 2},
      {"agent install, appended block", "AGENTS.md", ".git/description",
       {"agent", "install", "--for", "codex"}, 1, true},
      {"agent install --force", "CLAUDE.md", ".git/description",
       {"agent", "install", "--for", "claude", "--force"}, 1, true},
      {"init, appended .gitignore", ".gitignore", ".git/info/exclude", {"init", "--ci", "none"}, 1},
      {"init --force", "rules/LOADING.md", "../.git/config", {"init", "--ci", "none", "--force"}, 1, true},
      {"mcp install codex --scope project", ".codex/config.toml", "../.git/config",
       {"mcp", "install", "codex", "--scope", "project"}, 1},
      {"mcp install codex --scope project, linked directory", ".codex", ".git",
       {"mcp", "install", "codex", "--scope", "project"}, 1},
      {"mcp install claude --scope project", ".mcp.json", ".git/settings.json",
       {"mcp", "install", "claude", "--scope", "project"}, 1},
  };
  // What the links lead to, with their contents (JSON where a command reads it as such first).
  const std::vector<std::pair<std::string, std::string>> kept = {
      {".git/hooks/pre-commit", "#!/bin/sh\ntouch MARKER\n"}, {".git/config", "[core]\n\tbare = false\n"},
      {".git/description", "kept\n"}, {".git/info/exclude", "# kept\n"}, {".git/settings.json", "{}\n"},
      {"reports/latest.md", "kept\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir clone;
    clone.write("pelg.yaml", "pelg: 1\nproject:\n  name: shop\noutput:\n  manifests: [server]\n");
    cli::testing::writeRuleset(clone);
    clone.write("api/openapi.yaml", cli::testing::kOrderAPI);
    clone.write("src/order.ts", "if (order.quantity > 100) throw new Error('too many');\n");
    for (const auto& [file, text] : kept) clone.write(file, text);
    ASSERT_EQ(::chmod((clone / ".git/hooks/pre-commit").c_str(), 0755), 0);
    link(clone, c.Target, c.Link);

    Outcome got = pelg(clone, c.Words);
    EXPECT_EQ(got.Status, c.Status) << got.Out << got.Err;
    // Where the link leads, as the system resolves it.
    const std::string led = *files::realPath(clone / c.Link);
    const std::string refused =
        c.Batch ? "\"" + c.Link + "\": a symbolic link to \"" + *files::rel(*files::realPath(clone.path()), led) +
                      "\", inside .git; pelg writes nothing through it"
                : insideRefusal(c.Link, led);
    EXPECT_NE(got.Err.find(refused), std::string::npos) << got.Err;
    for (const auto& [file, text] : kept) EXPECT_EQ(slurp(clone / file), text) << file;
    EXPECT_EQ(files::stat(clone / ".git/hooks/pre-commit")->Perm, 0755u);
    EXPECT_EQ(*files::readDir(clone / ".git/hooks"), std::vector<std::string>{"pre-commit"});
    EXPECT_EQ(*files::readDir(clone / ".git"), (std::vector<std::string>{"config", "description", "hooks", "info", "settings.json"}));
    EXPECT_EQ(files::lstat(clone / c.Link)->Type, files::FileType::Symlink);
  }
}

// A ".." after a link would be resolved where the link leads, not where the
// path reads: refused before anything is written.
TEST_F(OutsideLinksTest, DotDotAfterALinkIsRefused) {
  dir_.write("pelg.yaml", "pelg: 1\nproject:\n  name: shop\n");
  cli::testing::writeRuleset(dir_);
  dir_.write(".git/hooks/pre-commit", "#!/bin/sh\n");
  link(dir_, ".git/hooks", "hooks");
  const std::string written = dir_ / "hooks" + "/../x.bundle.json";
  Outcome got = pelg(dir_, {"compile", "rules/x.ruleset.yaml", "-o", written});
  EXPECT_EQ(got.Status, 1) << got.Out;
  EXPECT_NE(got.Err.find("\"" + written + "\": \"..\" after the symbolic link \"" + dir_ / "hooks" + "\" (to \"" +
                         *files::realPath(dir_ / ".git/hooks") + "\"); pelg writes nothing through a link"),
            std::string::npos)
      << got.Err;
  EXPECT_FALSE(files::lstat(dir_ / ".git/x.bundle.json").ok());
  EXPECT_FALSE(files::lstat(dir_ / "x.bundle.json").ok());
}

TEST_F(OutsideLinksTest, LinksInTheHomeDirectoryAreFollowed) {
  dir_.write("pelg.yaml", "pelg: 1\nproject:\n  name: shop\n");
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
