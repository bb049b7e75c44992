/*
 * Tests how a client's MCP config file is planned and written. planTarget reads the file at a path
 * and merges in the server entry, giving a Target with the text before and after and flags for
 * whether the file existed, already matched or changed. writeTarget then puts After on disk, with
 * the project directory as its second argument. The fixture creates seed files with a chosen mode
 * in a fresh temporary directory and reads them back through the size-limited reader. The tests
 * cover kept modes and CR LF ends, skipped writes, links, plan refusals, and entryProgram on
 * parsed entries.
 */
#include "clients/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/atomic_write.h"
#include "platform/files.h"
#include "temp_dir.h"
#include "values/json.h"

namespace pelg::clients {
namespace {

// The one server every plan here merges. Its command and single argument are what the expected
// TOML text below spells out.
const Server kServer{"pellagon", "npx", {"mcp"}, "", ""};

class ConfigFileTest : public ::testing::Test {
 protected:
  // Creates any missing parent directories and writes the bytes unchanged. It then calls chmod, so
  // the permission bits are exactly the mode given whatever the umask.
  std::string write(const std::string& rel, const std::string& content, unsigned mode = 0644) {
    std::string path = files::join(dir_, rel);
    EXPECT_TRUE(files::mkdirAll(files::dir(path)).ok());
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
    return path;
  }
  // Returns "<unreadable>" instead of failing, so a missing file shows up as a plain mismatch in
  // the EXPECT_EQ that follows.
  std::string read(const std::string& path) {
    auto bytes = files::readFile(path, files::kDefaultReadLimit);
    return bytes ? *bytes : "<unreadable>";
  }
  // Plans a project-scope target. A failed plan is reported and yields a default Target, so the
  // caller's checks fail instead of dereferencing an error.
  Target plan(const std::string& path, const std::string& clientName, bool force = false) {
    auto target = planTarget(path, "project", force, *findClient(clientName), kServer, files::kDefaultReadLimit);
    EXPECT_TRUE(target.ok()) << target.error().message();
    return target.ok() ? *target : Target{};
  }

  // The directory is made when tmp_ is constructed. dir_ is declared after tmp_, so it is
  // initialized from a directory that already exists.
  test_support::TempDir tmp_{"pelg-clients"};
  std::string dir_ = tmp_.path();
};

TEST_F(ConfigFileTest, NewFileWithItsDirectories) {
  std::string path = files::join(dir_, ".cursor/deep/mcp.json");
  Target target = plan(path, "cursor");
  // With no file before the plan, Before is empty and Changed is set while Exists stays false.
  EXPECT_TRUE(target.Before.empty());
  EXPECT_TRUE(target.Changed);
  EXPECT_FALSE(target.Exists);
  ASSERT_TRUE(writeTarget(target, dir_).ok());
  EXPECT_EQ(read(path), target.After);
  // A new file gets 0644; the next test shows that an existing file's own mode is carried over
  // instead.
  EXPECT_EQ(files::stat(path)->Perm, 0644u);
  // No temporary file is left beside it.
  EXPECT_EQ(*files::readDir(files::dir(path)), std::vector<std::string>{"mcp.json"});
}

TEST_F(ConfigFileTest, ModeAndLineEndsAreKept) {
  std::string json = write("a/mcp.json", "{\r\n  \"mcpServers\": {}\r\n}\r\n", 0600);
  ASSERT_TRUE(writeTarget(plan(json, "cursor"), dir_).ok());
  EXPECT_EQ(files::stat(json)->Perm, 0600u);
  std::string text = read(json);
  EXPECT_NE(text.find("\"pellagon\""), std::string::npos);
  // Every line feed must follow a carriage return, so the lines the merge adds take the file's CR
  // LF ends as well.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "a bare LF at " << i;
    }
  }

  std::string toml = write("config.toml", "model = \"x\"\n# mine\n", 0640);
  // A user-scope plan on a TOML file. The user's lines and comment stay, one blank line follows,
  // and the server's table is appended after it.
  auto target = planTarget(toml, "user", false, *findClient("codex"), kServer, files::kDefaultReadLimit);
  ASSERT_TRUE(target.ok());
  ASSERT_TRUE(writeTarget(*target, dir_).ok());
  EXPECT_EQ(read(toml), "model = \"x\"\n# mine\n\n[mcp_servers.pellagon]\ncommand = \"npx\"\nargs = [\"mcp\"]\n");
  EXPECT_EQ(files::stat(toml)->Perm, 0640u);
}

TEST_F(ConfigFileTest, AUserFileIsWrittenAtItsLinksTargetAndAProjectFileNeverThroughALink) {
  std::string real = write("shared/mcp.json", "{}");
  std::string link = files::join(dir_, ".mcp.json");
  ASSERT_EQ(::symlink("shared/mcp.json", link.c_str()), 0);
  // A project's link may lead into .git as well as anywhere else: refused, nothing written.
  Status refused = writeTarget(plan(link, "claude"), dir_);
  // At project scope the link alone makes the write fail, and the file it points at still holds
  // "{}".
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "\".mcp.json\": a symbolic link to \"" + real +
                                           "\"; pelg writes nothing through a link in the project");
  EXPECT_EQ(read(real), "{}");

  // The same plan at user scope writes to the link's target, and the link stays a link instead of
  // being replaced by a regular file.
  Target user = plan(link, "claude");
  user.Scope = "user";
  ASSERT_TRUE(writeTarget(user, dir_).ok());
  EXPECT_EQ(files::lstat(link)->Type, files::FileType::Symlink);
  EXPECT_NE(read(real).find("pellagon"), std::string::npos);
}

TEST_F(ConfigFileTest, UnchangedTargetsWriteNothing) {
  std::string path = write(".mcp.json", "{\"mcpServers\": {\"pellagon\": {\"command\": \"other\"}}}");
  // The inode number changes only when a new file is renamed over the path.
  auto inode = [&path] {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
  };
  const auto before = inode();
  // A differing entry without force is kept: After equals Before and Changed is false, so the
  // write must leave the file untouched.
  Target kept = plan(path, "claude");
  EXPECT_TRUE(kept.Exists);
  EXPECT_FALSE(kept.Same);
  EXPECT_FALSE(kept.Changed);
  EXPECT_EQ(kept.After, kept.Before);
  ASSERT_TRUE(writeTarget(kept, dir_).ok());
  // A write renames a new file over the old one, which would give another inode.
  EXPECT_EQ(inode(), before);
  // With force the entry is replaced, and the rename gives the path a new inode.
  Target forced = plan(path, "claude", true);
  EXPECT_TRUE(forced.Changed);
  ASSERT_TRUE(writeTarget(forced, dir_).ok());
  EXPECT_NE(inode(), before);
  EXPECT_EQ(read(path), forced.After);
}

TEST_F(ConfigFileTest, PlanErrors) {
  std::string broken = write(".mcp.json", "{ // no\n}");
  auto refused = planTarget(broken, "project", true, *findClient("claude"), kServer, files::kDefaultReadLimit);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), broken + ": a comment at line 1, column 3, which Claude Code does not read: "
                                               "remove it, or add the entry by hand (pelg mcp install --print)");
  EXPECT_EQ(read(broken), "{ // no\n}");

  // A directory with a JSON name is refused when the plan is made.
  ASSERT_TRUE(files::mkdirAll(files::join(dir_, "dir.json")).ok());
  EXPECT_FALSE(planTarget(files::join(dir_, "dir.json"), "project", false, *findClient("claude"), kServer, files::kDefaultReadLimit).ok());
}

// The program of an entry is what doctor checks can be started; anything else in "command"
// gives none rather than a program that was never written.
TEST(EntryProgramTest, CommandTextOrTheListsFirstWord) {
  // Program is std::nullopt when the command is missing, empty, not a string, led by a non-string
  // element, or when the entry is no object.
  const struct {
    std::string Entry;
    std::optional<std::string> Program;
  } cases[] = {
      {R"({"command": "npx", "args": ["-y"]})", "npx"},
      {R"({"type": "local", "command": ["/opt/pelg", "mcp"]})", "/opt/pelg"},
      {R"({"command": []})", std::nullopt},
      {R"({"command": [7, "pelg"]})", std::nullopt},
      {R"({"command": 7})", std::nullopt},
      {R"({"url": "https://rules.example.com/mcp"})", std::nullopt},
      {R"("npx")", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each entry is parsed first, so a failure here points at the fixture text and not at
    // entryProgram.
    auto entry = ParseJSON(c.Entry);
    ASSERT_TRUE(entry.ok()) << c.Entry;
    EXPECT_EQ(entryProgram(*entry), c.Program) << c.Entry;
  }
}

}  // namespace
}  // namespace pelg::clients
