/*
 * Tests project file writing. writeProjectFile writes atomically and keeps an existing file's
 * permissions. safeJoin checks a relative path against a project root, both as written and through
 * links. writeFiles judges every entry of a batch before writing any, then reports one outcome per
 * file. Links, FIFOs, devices and folders at or on the way to a target are covered, as are
 * directories swapped for links during a write, and how every writing command treats every kind of
 * output path. FileWritingTest provides a fresh root_ under a fixed umask. lay builds a project
 * from short entry texts, and contents snapshots one so a refused batch can be shown to have
 * changed nothing.
 */
#include "project/file_writing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "command_support.h"
#include "file_kinds.h"
#include "values/json.h"
#include "platform/atomic_write.h"
#include "platform/files.h"
#include "platform/linked_place.h"
#include "platform/text.h"
#include "temp_dir.h"

namespace pelg::project {
namespace {

namespace fs = std::filesystem;

// The temporary files a write left behind under dir.
std::vector<std::string> tempLeftovers(const std::string& dir) {
  // Walks dir at every depth and keeps names starting with "." and ending in ".tmp", so an empty
  // result means no such file anywhere below dir.
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(".") && name.ends_with(".tmp")) found.push_back(name);
  }
  return found;
}

// A fresh directory under the system's temporary directory, removed afterwards.
class FileWritingTest : public ::testing::Test {
 protected:
  // A fixed umask of 022 makes the expected modes (0644 files, 0755 new directories) independent
  // of how the tests are run; TearDown puts the caller's mask back.
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override { ::umask(oldMask_); }

  // rel is appended to root_ as written, without cleaning.
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }
  void put(const std::string& rel, const std::string& content) { tmp_.write(rel, content); }
  // A read failure becomes "<missing>", so absence can be compared like any content.
  std::string get(const std::string& rel) const {
    auto r = files::readFile(at(rel), files::kDefaultReadLimit);
    return r ? *r : std::string("<missing>");
  }
  // Only the nine permission bits are returned, or 0 when stat fails, such as for a missing path.
  unsigned perm(const std::string& rel) const {
    struct ::stat st;
    return ::stat(at(rel).c_str(), &st) == 0 ? (st.st_mode & 0777u) : 0u;
  }
  test_support::TempDir tmp_{"pelg-write"};
  // Members are built in declaration order, so tmp_ exists before root_ copies its path; the same
  // holds for elsewhere_ and project_.
  std::string root_ = tmp_.path();
  // A project elsewhere: the files under root_ lie outside it, as a path the user names may.
  test_support::TempDir elsewhere_{"pelg-project"};
  // writeProjectFile calls pass this as the project, so the paths under root_ they write are
  // outside it.
  std::string project_ = elsewhere_.path();
  mode_t oldMask_ = 022;
};

// Missing parent directories are created, and both files and directories get their modes from the
// requested mode and the umask.
TEST_F(FileWritingTest, AtomicWriteGivesNewFilesTheModeAndCreatesDirectories) {
  ASSERT_TRUE(writeProjectFile(project_, at("new.txt"), "hello", 0644).ok());
  EXPECT_EQ(get("new.txt"), "hello");
  EXPECT_EQ(perm("new.txt"), 0644u);

  ASSERT_TRUE(writeProjectFile(project_, at("a/b/c/deep.txt"), "x", 0644).ok());
  EXPECT_EQ(get("a/b/c/deep.txt"), "x");
  EXPECT_EQ(perm("a"), 0755u);
  EXPECT_EQ(perm("a/b/c"), 0755u);
  EXPECT_TRUE(tempLeftovers(root_).empty());
}

// The requested 0644 applies only to new files; a replaced file keeps its own mode.
TEST_F(FileWritingTest, AtomicReplaceKeepsTheExistingPermissions) {
  put("secret.txt", "old");
  ::chmod(at("secret.txt").c_str(), 0600);
  // The file is 0600 here, so keeping 0600 shows the existing mode won over the requested one.
  ASSERT_TRUE(writeProjectFile(project_, at("secret.txt"), "new", 0644).ok());
  EXPECT_EQ(get("secret.txt"), "new");
  EXPECT_EQ(perm("secret.txt"), 0600u);

  put("tool.sh", "#!/bin/sh\n");
  ::chmod(at("tool.sh").c_str(), 04755);  // only the nine permission bits are kept
  // The file was set to 04755, so only its 0755 bits survive the replace. Masking with 07777 below
  // shows the setuid bit is gone.
  ASSERT_TRUE(writeProjectFile(project_, at("tool.sh"), "#!/bin/sh\necho\n", 0644).ok());
  struct ::stat st;
  ASSERT_EQ(::stat(at("tool.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777u, 0755u);
}

// The write goes to the link's target; the link itself is not replaced by a regular file.
TEST_F(FileWritingTest, AtomicWriteThroughALinkReplacesTheTargetAndKeepsTheLink) {
  put("real/target.txt", "before");
  fs::create_symlink(at("real/target.txt"), at("link.txt"));
  ASSERT_TRUE(writeProjectFile(project_, at("link.txt"), "after", 0644).ok());
  EXPECT_TRUE(fs::is_symlink(at("link.txt")));
  EXPECT_EQ(get("real/target.txt"), "after");
  EXPECT_TRUE(tempLeftovers(root_).empty());
}

TEST_F(FileWritingTest, FailedAtomicWriteLeavesNoTemporaryFile) {
  // A directory where the file should go is refused, never replaced.
  fs::create_directories(at("out/taken"));
  // The refusal message has the form "write <path>: is a directory", and the directory is left as
  // it was.
  Status s = writeProjectFile(project_, at("out/taken"), "content", 0644);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "write " + at("out/taken") + ": is a directory");
  EXPECT_TRUE(tempLeftovers(root_).empty());
  EXPECT_TRUE(fs::is_directory(at("out/taken")));

  // A file in the way of the directory chain.
  put("plain", "x");
  // A regular file where a directory must be created makes the write fail, and that file's content
  // is untouched.
  Status s2 = writeProjectFile(project_, at("plain/sub/file.txt"), "content", 0644);
  ASSERT_FALSE(s2.ok());
  EXPECT_EQ(get("plain"), "x");
}

// An empty path, an absolute path or a path starting with a backslash is not relative. A ".."
// that, after cleaning, climbs above the root leaves the project. The messages quote the path with
// its backslashes doubled.
TEST_F(FileWritingTest, SafeJoinRefusesPathsThatAreNotRelativeOrClimbOut) {
  struct Case {
    std::string Rel, Message;
  };
  const std::vector<Case> cases = {
      {"", "\"\": only a relative path is allowed"},
      {"/etc/passwd", "\"/etc/passwd\": only a relative path is allowed"},
      {"\\share\\x", "\"\\\\share\\\\x\": only a relative path is allowed"},
      {"..", "\"..\" leaves the project directory"},
      {"a/../../x", "\"a/../../x\" leaves the project directory"},
      {"../sibling/x.yaml", "\"../sibling/x.yaml\" leaves the project directory"},
  };
  for (const Case& c : cases) {
    auto r = safeJoin(root_, c.Rel);
    ASSERT_FALSE(r.ok()) << c.Rel;
    EXPECT_EQ(r.error().message(), c.Message);
  }
}

// Components that do not exist yet are allowed. The path is cleaned lexically: "./x//y/../z.yaml"
// becomes x/z.yaml.
TEST_F(FileWritingTest, SafeJoinAcceptsPathsInsideAndCleansThem) {
  auto r = safeJoin(root_, "a/b/c.yaml");  // none of a, a/b, a/b/c.yaml exists
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, root_ + "/a/b/c.yaml");

  auto cleaned = safeJoin(root_, "./x//y/../z.yaml");
  ASSERT_TRUE(cleaned.ok());
  EXPECT_EQ(*cleaned, root_ + "/x/z.yaml");

  // A link that stays inside the project is fine.
  fs::create_directories(at("inner"));
  fs::create_symlink(at("inner"), at("alias"));
  // The returned path keeps the link name "alias" rather than the resolved inner folder.
  auto inside = safeJoin(root_, "alias/file.yaml");
  ASSERT_TRUE(inside.ok()) << inside.error().message();
  EXPECT_EQ(*inside, root_ + "/alias/file.yaml");
}

// Links are resolved to decide whether a path stays inside. A link to a folder outside is refused,
// whether the path names the link itself or a missing file below it.
TEST_F(FileWritingTest, SafeJoinRefusesLinksThatLeadOutOfTheProject) {
  fs::create_directories(at("project"));
  fs::create_directories(at("outside"));
  put("outside/file.yaml", "x");
  fs::create_symlink(at("outside"), at("project/rules"));
  fs::create_symlink(at("outside/file.yaml"), at("project/out.yaml"));
  fs::create_symlink(at("nowhere"), at("project/dangling"));

  for (std::string rel : {"rules/x.yaml", "rules", "out.yaml", "rules/deeper/new.yaml"}) {
    auto r = safeJoin(at("project"), rel);
    ASSERT_FALSE(r.ok()) << rel;
    EXPECT_EQ(r.error().message(), "\"" + rel + "\" resolves outside the project directory");
  }
  // A dangling link cannot be judged, so it is refused with the text it points to.
  auto dangling = safeJoin(at("project"), "dangling/x");
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error().message(), "\"dangling\": a symbolic link to \"" + at("nowhere") + "\", which does not exist");

  // A project root reached through a link is judged by where it resolves to.
  fs::create_symlink(at("project"), at("via"));
  // The root itself is resolved before comparing, but the result keeps the root as it was given.
  auto viaLink = safeJoin(at("via"), "new/file.yaml");
  ASSERT_TRUE(viaLink.ok()) << viaLink.error().message();
  EXPECT_EQ(*viaLink, at("via") + "/new/file.yaml");
}

// writeFiles takes the root, the batch, force, dry run and a read limit. A batch entry's mode of 0
// gives a new file 0644. With the last field false, CR LF is made LF before comparing and writing.
// Without force, a file that differs is kept; with force it is overwritten. A file already equal
// is reported unchanged, and is not written.
TEST_F(FileWritingTest, WriteFilesReportsOneOutcomePerFile) {
  put("same.txt", "line\n");
  put("changed.txt", "old\n");
  std::vector<FileWrite> batch = {
      {"new/created.txt", "fresh\n", 0, false},
      {"same.txt", "line\r\n", 0, false},  // CR LF becomes LF, so it equals the file
      {"changed.txt", "new\n", 0, false},
  };

  // Arguments: force false, dry run false.
  WriteReport kept = writeFiles(root_, batch, false, false, files::kDefaultReadLimit);
  ASSERT_TRUE(kept.Status.ok()) << kept.Status.error().message();
  ASSERT_EQ(kept.Outcomes.size(), 3u);
  EXPECT_EQ(kept.Outcomes[0].Path, "new/created.txt");
  EXPECT_EQ(kept.Outcomes[0].Action, "created");
  EXPECT_EQ(kept.Outcomes[1].Action, "unchanged");
  EXPECT_EQ(kept.Outcomes[2].Action, "kept (exists and differs; --force replaces it)");
  EXPECT_EQ(get("new/created.txt"), "fresh\n");
  EXPECT_EQ(perm("new/created.txt"), 0644u);
  EXPECT_EQ(get("changed.txt"), "old\n");

  WriteReport forced = writeFiles(root_, batch, true, false, files::kDefaultReadLimit);
  ASSERT_TRUE(forced.Status.ok());
  // The first run already created this file, so the forced run finds it equal.
  EXPECT_EQ(forced.Outcomes[0].Action, "unchanged");
  EXPECT_EQ(forced.Outcomes[1].Action, "unchanged");
  EXPECT_EQ(forced.Outcomes[2].Action, "overwritten");
  EXPECT_EQ(get("changed.txt"), "new\n");
}

// With the last field true, line ends are kept as given: "a\r\nb\r\n" then differs from the file's
// "a\nb\n", and kept-crlf.txt is written with its CR LF. A mode of 0600 is given to the new file.
TEST_F(FileWritingTest, WriteFilesKeepEOLAndMode) {
  put("crlf.txt", "a\nb\n");
  WriteReport r = writeFiles(root_,
                             {{"crlf.txt", "a\r\nb\r\n", 0, true}, {"private.txt", "p", 0600, false},
                              {"kept-crlf.txt", "x\r\n", 0, true}},
                             false, false, files::kDefaultReadLimit);
  ASSERT_TRUE(r.Status.ok());
  EXPECT_EQ(r.Outcomes[0].Action, "kept (exists and differs; --force replaces it)");
  EXPECT_EQ(r.Outcomes[1].Action, "created");
  EXPECT_EQ(perm("private.txt"), 0600u);
  EXPECT_EQ(get("kept-crlf.txt"), "x\r\n");
}

// A dry run reports each action as it would be, prefixing "would be " to created and overwritten,
// and touches no file.
TEST_F(FileWritingTest, DryRunWritesNothing) {
  put("same.txt", "s");
  put("changed.txt", "old");
  std::vector<FileWrite> batch = {
      {"created.txt", "c", 0, false}, {"same.txt", "s", 0, false}, {"changed.txt", "new", 0, false}};

  WriteReport plain = writeFiles(root_, batch, false, true, files::kDefaultReadLimit);
  ASSERT_TRUE(plain.Status.ok());
  EXPECT_EQ(plain.Outcomes[0].Action, "would be created");
  EXPECT_EQ(plain.Outcomes[1].Action, "unchanged");
  EXPECT_EQ(plain.Outcomes[2].Action, "kept (exists and differs; --force replaces it)");

  WriteReport forced = writeFiles(root_, batch, true, true, files::kDefaultReadLimit);
  ASSERT_TRUE(forced.Status.ok());
  EXPECT_EQ(forced.Outcomes[0].Action, "would be created");
  EXPECT_EQ(forced.Outcomes[2].Action, "would be overwritten");

  EXPECT_FALSE(fs::exists(at("created.txt")));
  EXPECT_EQ(get("changed.txt"), "old");
}

// The third path is refused while checking the batch. The first two are therefore not written, no
// outcome is reported and root_ stays empty.
TEST_F(FileWritingTest, WriteFilesRefusesABadPathBeforeWritingAny) {
  WriteReport r = writeFiles(
      root_, {{"one.txt", "1", 0, false}, {"two/two.txt", "2", 0, false}, {"../three.txt", "3", 0, false},
             {"four.txt", "4", 0, false}},
      false, false, files::kDefaultReadLimit);
  ASSERT_FALSE(r.Status.ok());
  EXPECT_EQ(r.Status.error().message(), "\"../three.txt\" leaves the project directory");
  EXPECT_TRUE(r.Outcomes.empty());
  EXPECT_EQ(*files::readDir(root_), std::vector<std::string>{});
}

// A link in the project to another file of the same batch, with the same content:
// that file is written once and the link stays, whatever form its text takes.
TEST_F(FileWritingTest, ALinkToAnotherFileOfTheBatchSharesIt) {
  // The link's text in three spellings: relative, absolute and through docs/..; all resolve to
  // AGENTS.md.
  const std::vector<std::string> texts = {"AGENTS.md", root_ + "/AGENTS.md", "./docs/../AGENTS.md"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    for (bool existing : {false, true}) {
      // Each run resets AGENTS.md, so the "existing" case is the only one with old content.
      ASSERT_TRUE(files::removeTree(at("AGENTS.md")).ok());
      if (existing) put("AGENTS.md", "old\n");
      // docs must exist for the OS to resolve "./docs/../AGENTS.md"; without it that spelling
      // would dangle.
      fs::create_directories(at("docs"));
      fs::remove(at("CLAUDE.md"));
      fs::create_symlink(text, at("CLAUDE.md"));
      // The link's entry comes first and has CR LF; it becomes "one\n", the same content as
      // AGENTS.md's entry, which is why it can be shared.
      std::vector<FileWrite> batch = {{"CLAUDE.md", "one\r\n", 0, false}, {"AGENTS.md", "one\n", 0, false}};
      for (bool dryRun : {true, false}) {
        // Force is on, so an existing AGENTS.md with other content is overwritten and not kept.
        WriteReport r = writeFiles(root_, batch, true, dryRun, files::kDefaultReadLimit);
        ASSERT_TRUE(r.Status.ok()) << r.Status.error().message();
        ASSERT_EQ(r.Outcomes.size(), 2u);
        EXPECT_EQ(r.Outcomes[0].Action, "shared (a link to AGENTS.md)");
        // The shared link gets no write of its own; only AGENTS.md is created or overwritten.
        EXPECT_EQ(r.Outcomes[1].Action, std::string(dryRun ? "would be " : "") + (existing ? "overwritten" : "created"));
        EXPECT_EQ(get("AGENTS.md"), dryRun ? (existing ? "old\n" : "<missing>") : "one\n");
      }
      EXPECT_TRUE(fs::is_symlink(at("CLAUDE.md")));
      EXPECT_TRUE(tempLeftovers(root_).empty());
    }
  }
}

// What a test project holds before a batch: a file with its content, a folder
// ("path/"), a FIFO ("path|") or a symbolic link ("path -> text", "@" standing
// for the project's own path, "%" for its name).
void lay(const test_support::TempDir& project, const std::vector<std::string>& entries) {
  // "@" and "%" are replaced before the entry is parsed, so a link's text can name the project's
  // absolute path or its folder name. The link text is then stored exactly as written, so a
  // relative text resolves from the link's own folder. Parent folders are created for links, FIFOs
  // and files alike. A plain file's content is "old <entry>\n".
  for (std::string entry : entries) {
    for (size_t at; (at = entry.find('@')) != std::string::npos;) entry.replace(at, 1, project.path());
    for (size_t at; (at = entry.find('%')) != std::string::npos;) entry.replace(at, 1, files::base(project.path()));
    if (size_t arrow = entry.find(" -> "); arrow != std::string::npos) {
      const std::string link = project / entry.substr(0, arrow);
      fs::create_directories(files::dir(link));
      fs::create_symlink(entry.substr(arrow + 4), link);
    } else if (entry.ends_with("/")) {
      fs::create_directories(project / entry);
    } else if (entry.ends_with("|")) {
      fs::create_directories(files::dir(project / entry.substr(0, entry.size() - 1)));
      // mkfifo must succeed; the tests that lay a FIFO depend on it being there.
      ASSERT_EQ(::mkfifo((project / entry.substr(0, entry.size() - 1)).c_str(), 0644), 0);
    } else {
      project.write(entry, "old " + entry + "\n");
    }
  }
}

// Every entry under the project with what it is, and a file's content: what a batch changed.
std::vector<std::string> contents(const std::string& root) {
  // Each line holds the relative path, its kind, and the link text or the file's content. Only
  // regular files are read, so a FIFO is never opened. The lines are sorted, because the directory
  // walk's order is not fixed.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Dropping root plus its slash leaves the path relative to the project.
    std::string line = e.path().string().substr(root.size() + 1) + " " + test_support::kindAt(e.path().string());
    if (e.is_symlink()) line += " " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) line += " " + *files::readFile(e.path().string(), files::kDefaultReadLimit);
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A user's own links in the project (an instruction file kept in docs/, a linked
// skills folder, a chain of two) are written where they lead, and stay links; a
// second run finds the file unchanged.
TEST_F(FileWritingTest, ALinkThatStaysInTheProjectIsWrittenWhereItLeads) {
  // Each case lays links inside the project, writes with force, and checks four things. The
  // outcomes must name the real file as "through". The content must land in that file. Every laid
  // link must still be a link, with no temporary file left. A second run without force must find
  // every file that is not shared unchanged.
  struct Case {
    std::string Name;
    std::vector<std::string> Laid;
    std::vector<FileWrite> Batch;
    // Through is shown only when it is set.
    std::vector<std::string> Outcomes;  // "path: action [-> through]"
    std::vector<std::pair<std::string, std::string>> Written;
  };
  const std::vector<Case> cases = {
      {"a file in another folder",
       {"docs/AGENTS.md", "AGENTS.md -> docs/AGENTS.md"},
       {{"AGENTS.md", "new\n", 0, false}},
       {"AGENTS.md: overwritten -> docs/AGENTS.md"},
       {{"docs/AGENTS.md", "new\n"}}},
      {"an absolute link",
       {"docs/AGENTS.md", "AGENTS.md -> @/docs/AGENTS.md"},
       {{"AGENTS.md", "new\n", 0, false}},
       {"AGENTS.md: overwritten -> docs/AGENTS.md"},
       {{"docs/AGENTS.md", "new\n"}}},
      {"a link that climbs out and back by the project's name",
       {"docs/AGENTS.md", "AGENTS.md -> ../%/docs/AGENTS.md"},
       {{"AGENTS.md", "new\n", 0, false}},
       {"AGENTS.md: overwritten -> docs/AGENTS.md"},
       {{"docs/AGENTS.md", "new\n"}}},
      {"a linked folder that climbs out and back, to a new file",
       {"real/", "docs -> ../%/real"},
       {{"docs/NEW.md", "new\n", 0, false}},
       {"docs/NEW.md: created -> real/NEW.md"},
       {{"real/NEW.md", "new\n"}}},
      {"a chain of two",
       {"docs/AGENTS.md", "NOTES.md -> docs/AGENTS.md", "CLAUDE.md -> NOTES.md"},
       {{"CLAUDE.md", "new\n", 0, false}},
       {"CLAUDE.md: overwritten -> docs/AGENTS.md"},
       {{"docs/AGENTS.md", "new\n"}}},
      {"two links to one file",
       {"docs/AGENTS.md", "AGENTS.md -> docs/AGENTS.md", "CLAUDE.md -> AGENTS.md"},
       {{"AGENTS.md", "new\n", 0, false}, {"CLAUDE.md", "new\r\n", 0, false}},
       {"AGENTS.md: overwritten -> docs/AGENTS.md", "CLAUDE.md: shared (a link to docs/AGENTS.md)"},
       {{"docs/AGENTS.md", "new\n"}}},
      {"a linked folder",
       {".agents/skills/a/SKILL.md", ".claude/skills -> ../.agents/skills"},
       {{".claude/skills/a/SKILL.md", "a\n", 0, false}, {".claude/skills/b/SKILL.md", "b\n", 0, false}},
       {".claude/skills/a/SKILL.md: overwritten -> .agents/skills/a/SKILL.md",
        ".claude/skills/b/SKILL.md: created -> .agents/skills/b/SKILL.md"},
       {{".agents/skills/a/SKILL.md", "a\n"}, {".agents/skills/b/SKILL.md", "b\n"}}},
      {"a linked folder that the batch makes",
       {".claude/skills -> ../.agents/skills"},
       {{".agents/skills/a/SKILL.md", "a\n", 0, false}, {".claude/skills/a/SKILL.md", "a\n", 0, false}},
       {".agents/skills/a/SKILL.md: created", ".claude/skills/a/SKILL.md: shared (through the link to .agents/skills/a/SKILL.md)"},
       {{".agents/skills/a/SKILL.md", "a\n"}}},
  };
  auto shown = [](const WriteOutcome& o) {
    return o.Path + ": " + o.Action + (o.Through.empty() ? "" : " -> " + o.Through);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    test_support::TempDir project{"pelg-linked"};
    lay(project, c.Laid);
    std::vector<std::string> links;
    // The link names are taken from the laid entries, so each can be checked to still be a link
    // after the write.
    for (const std::string& entry : c.Laid) {
      if (size_t arrow = entry.find(" -> "); arrow != std::string::npos) links.push_back(entry.substr(0, arrow));
    }
    WriteReport r = writeFiles(project.path(), c.Batch, true, false, files::kDefaultReadLimit);
    ASSERT_TRUE(r.Status.ok()) << r.Status.error().message();
    std::vector<std::string> got;
    for (const WriteOutcome& o : r.Outcomes) got.push_back(shown(o));
    EXPECT_EQ(got, c.Outcomes);
    for (const auto& [path, text] : c.Written) {
      // The real file is a regular file holding the new content, so the write went through the
      // link.
      EXPECT_EQ(test_support::kindAt(project / path), "file") << path;
      EXPECT_EQ(*files::readFile(project / path, files::kDefaultReadLimit), text) << path;
    }
    for (const std::string& link : links) EXPECT_EQ(test_support::kindAt(project / link), "link") << link;
    EXPECT_TRUE(tempLeftovers(project.path()).empty());

    // Without force, any difference would be reported as kept, so "unchanged" shows the first run
    // wrote exactly the batch's content.
    WriteReport again = writeFiles(project.path(), c.Batch, false, false, files::kDefaultReadLimit);
    ASSERT_TRUE(again.Status.ok()) << again.Status.error().message();
    for (const WriteOutcome& o : again.Outcomes) {
      // A shared entry reports "shared" on every run, so it is left out of the check.
      if (!o.Action.starts_with("shared")) {
        EXPECT_EQ(o.Action, "unchanged") << o.Path;
      }
    }
  }
}

// Every other link at a file of the batch, and anything but a regular file in its
// place, is refused before the first file is written, with force or without, and
// the refusal says what is there.
TEST_F(FileWritingTest, EveryOtherLinkOrKindIsRefusedBeforeTheFirstWrite) {
  // A second temporary folder supplies targets outside the project. hop is a link there that leads
  // back to root_/README.md.
  test_support::TempDir outsideDir{"pelg-outside"};
  const std::string outside = outsideDir.write("theirs.md", "theirs\n");
  const std::string hop = outsideDir / "hop";
  fs::create_symlink(root_ + "/README.md", hop);
  std::vector<std::string> chain;
  // Links c1 to cN end at README.md, with N = kMostLinksFollowed. CLAUDE.md is then put in front
  // of c1, so reaching README.md takes one link more than the bound.
  for (int i = 1; i <= files::kMostLinksFollowed; ++i) {
    const std::string next = i == files::kMostLinksFollowed ? "README.md" : "c" + std::to_string(i + 1);
    chain.push_back("c" + std::to_string(i) + " -> " + next);
  }
  chain.push_back("CLAUDE.md -> c1");
  struct Case {
    std::string Name;
    std::vector<std::string> Laid;
    std::string Place;  // the file of the batch
    std::string Message;
  };
  // Message is a part of the refusal that must appear. For example, "a loop of two" checks only
  // the tail, since either link of the loop may be the one named.
  const std::vector<Case> cases = {
      {"outside", {"CLAUDE.md -> " + outside}, "CLAUDE.md",
       "\"CLAUDE.md\": a symbolic link to \"" + outside + "\", outside the project; pelg writes nothing through it"},
      {"a folder outside", {"docs -> " + outsideDir.path()}, "docs/CLAUDE.md",
       "\"docs\": a symbolic link to \"" + outsideDir.path() + "\", outside the project; pelg writes nothing through it"},
      {"climbing out", {"CLAUDE.md -> ../" + files::base(outsideDir.path()) + "/theirs.md"}, "CLAUDE.md",
       "\"CLAUDE.md\": a symbolic link to \"" + outside + "\", outside the project; pelg writes nothing through it"},
      // Out through a link of another folder that leads back in: named where it goes out.
      {"out and back through a link outside", {"CLAUDE.md -> " + hop}, "CLAUDE.md",
       "\"CLAUDE.md\": a symbolic link to \"" + hop + "\", outside the project; pelg writes nothing through it"},
      {"climbing out and back through a link outside", {"CLAUDE.md -> ../" + files::base(outsideDir.path()) + "/hop"},
       "CLAUDE.md",
       "\"CLAUDE.md\": a symbolic link to \"" + hop + "\", outside the project; pelg writes nothing through it"},
      {"into .git", {".git/config", "CLAUDE.md -> .git/config"}, "CLAUDE.md",
       "\"CLAUDE.md\": a symbolic link to \".git/config\", inside .git; pelg writes nothing through it"},
      {"into .git in another case", {".GIT/config", "CLAUDE.md -> ./.GIT/config"}, "CLAUDE.md",
       "\"CLAUDE.md\": a symbolic link to \".GIT/config\", inside .git; pelg writes nothing through it"},
      {"a folder into .git", {".git/hooks/", "docs -> .git/hooks"}, "docs/CLAUDE.md",
       "\"docs\": a symbolic link to \".git/hooks\", inside .git; pelg writes nothing through it"},
      {"dangling", {"CLAUDE.md -> nowhere.md"}, "CLAUDE.md",
       "\"CLAUDE.md\": a symbolic link to \"nowhere.md\", which does not exist; pelg writes nothing through it"},
      {"a dangling folder", {"docs -> missing/docs"}, "docs/CLAUDE.md",
       "\"docs\": a symbolic link to \"missing/docs\", which does not exist; pelg writes nothing through it"},
      {"other content", {"CLAUDE.md -> AGENTS.md"}, "CLAUDE.md",
       "\"CLAUDE.md\": a symbolic link to \"AGENTS.md\", which this run writes with other content; pelg writes "
       "nothing through it"},
      {"itself", {"CLAUDE.md -> CLAUDE.md"}, "CLAUDE.md",
       "\"CLAUDE.md\": a symbolic link to \"CLAUDE.md\", which leads round in a loop; pelg writes nothing through it"},
      {"a loop of two", {"LOOP.md -> CLAUDE.md", "CLAUDE.md -> LOOP.md"}, "CLAUDE.md",
       "which leads round in a loop; pelg writes nothing through it"},
      {"a chain past the bound", chain, "CLAUDE.md",
       "\"c8\": a symbolic link to \"README.md\", which leads through more than 8 links; pelg writes nothing through it"},
      {"the project folder", {"CLAUDE.md -> ."}, "CLAUDE.md",
       "\"CLAUDE.md\": a symbolic link to \".\", the project folder itself; pelg writes nothing through it"},
      {"a FIFO", {"CLAUDE.md|"}, "CLAUDE.md",
       "write " + root_ + "/CLAUDE.md: a FIFO, not a regular file; pelg writes only regular files in the project"},
      {"a link to a FIFO", {"pipe|", "CLAUDE.md -> pipe"}, "CLAUDE.md",
       "\"CLAUDE.md\": a symbolic link to \"pipe\", a FIFO, not a regular file; pelg writes only regular files in the "
       "project"},
      {"a folder", {"CLAUDE.md/keep"}, "CLAUDE.md", "\"CLAUDE.md\" is a folder, not a file; move it away, then run again"},
      {"a link to a folder", {"real/", "CLAUDE.md -> real"}, "CLAUDE.md",
       "\"CLAUDE.md\": a symbolic link to \"real\", a folder, not a file; pelg writes nothing through it"},
      {"a folder through a linked folder", {".agents/skills/a/SKILL.md/", ".claude/skills -> ../.agents/skills"},
       ".claude/skills/a/SKILL.md",
       "\".claude/skills/a/SKILL.md\" leads through the link \".claude/skills\" to \".agents/skills/a/SKILL.md\", a "
       "folder, not a file; pelg writes nothing through it"},
      {"a file on the way", {}, "README.md/CLAUDE.md",
       "\"README.md/CLAUDE.md\": \"README.md\" on its way is a file, not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (bool force : {false, true}) {
      // root_ is rebuilt for each case and each force setting. README.md is put back for the links
      // that lead to it and for the "file on the way" case.
      ASSERT_TRUE(files::removeTree(root_).ok());
      ASSERT_TRUE(files::mkdirAll(root_).ok());
      put("README.md", "readme\n");
      lay(tmp_, c.Laid);
      // The snapshot is taken before the batch, and compared after it, so a refusal that wrote
      // first.md or anything else would show.
      const std::vector<std::string> before = contents(root_);
      // first.md comes before the refused entry, so an empty result shows judging ends before any
      // write. AGENTS.md gets other content only in the "other content" case, to conflict with the
      // link to it.
      WriteReport r = writeFiles(root_,
                                 {{"first.md", "first\n", 0, false}, {c.Place, "same\n", 0, false},
                                  {"AGENTS.md", c.Name == "other content" ? "other\n" : "same\n", 0, false}},
                                 force, false, files::kDefaultReadLimit);
      ASSERT_FALSE(r.Status.ok());
      EXPECT_NE(r.Status.error().message().find(c.Message), std::string::npos) << r.Status.error().message();
      EXPECT_TRUE(r.Outcomes.empty());
      EXPECT_EQ(contents(root_), before) << "nothing is written";
    }
  }
  // The file outside the project is never written through, in any case.
  EXPECT_EQ(*files::readFile(outside, files::kDefaultReadLimit), "theirs\n");
}

// A file that cannot be read is not known to be the user's own: it is replaced only with force.
TEST_F(FileWritingTest, AnUnreadableFileIsReplacedOnlyWithForce) {
  // With mode 0, reading fails for a normal user, so the content is unknown and treated as
  // differing.
  put("taken.txt", "mine\n");
  ASSERT_EQ(::chmod(at("taken.txt").c_str(), 0), 0);
  // A process that can read every file, such as root, would see the content, so the test does not
  // apply.
  if (::access(at("taken.txt").c_str(), R_OK) == 0) GTEST_SKIP() << "running with permission to read every file";
  WriteReport kept = writeFiles(root_, {{"taken.txt", "x", 0, false}}, false, false, files::kDefaultReadLimit);
  ASSERT_TRUE(kept.Status.ok());
  EXPECT_EQ(kept.Outcomes[0].Action, "kept (exists and differs; --force replaces it)");
  WriteReport forced = writeFiles(root_, {{"taken.txt", "x", 0, false}}, true, false, files::kDefaultReadLimit);
  ASSERT_TRUE(forced.Status.ok()) << forced.Status.error().message();
  EXPECT_EQ(forced.Outcomes[0].Action, "overwritten");
}

// Where the links of the project led, the write goes from the root a folder at a
// time as any project write does: a folder on that way swapped for a link out after
// the batch was judged leads the write nowhere.
std::string swapRoot, swapOutside;
// The hook gets only the step and a place, so the paths it needs are kept in these globals. The
// flag stops the hook from swapping again on later steps.
bool docsSwapped = false;  // the swap is made once
void swapDocsForALinkOut(files::WriteStep step, const std::string& at) {
  // The swap is made when the root directory is opened: after the batch was judged, but before the
  // write goes down into docs.
  if (docsSwapped || step != files::WriteStep::DirectoryOpened || at != ".") return;
  docsSwapped = true;
  fs::rename(swapRoot + "/docs", swapRoot + "/moved");
  fs::create_symlink(swapOutside, swapRoot + "/docs");
}

// AGENTS.md links to docs/AGENTS.md. Once docs is moved to moved/ and replaced by a link outside,
// the write must refuse at docs instead of following the new link.
TEST_F(FileWritingTest, AFolderSwappedForALinkAfterTheJudgementLeadsALinkedWriteNowhere) {
  test_support::TempDir outside{"pelg-outside"};
  outside.write("AGENTS.md", "theirs\n");
  put("docs/AGENTS.md", "ours\n");
  fs::create_symlink("docs/AGENTS.md", at("AGENTS.md"));
  swapRoot = root_;
  swapOutside = outside.path();
  docsSwapped = false;
  // The lambda's scope bounds the seam's lifetime to the one writeFiles call.
  WriteReport r = [&] {
    ScopedSeam<files::WriteHook> swapping = files::setWriteHookForTests(swapDocsForALinkOut);
    return writeFiles(root_, {{"AGENTS.md", "new\n", 0, false}}, true, false, files::kDefaultReadLimit);
  }();
  ASSERT_FALSE(r.Status.ok());
  EXPECT_NE(r.Status.error().message().find("\"docs\": a symbolic link to \"" + outside.path() + "\""),
            std::string::npos)
      << r.Status.error().message();
  // The real file moved with docs and keeps its old content.
  EXPECT_EQ(get("moved/AGENTS.md"), "ours\n");
  EXPECT_EQ(*files::readFile(outside / "AGENTS.md", files::kDefaultReadLimit), "theirs\n");
  // The outside folder still holds only its own file; nothing was created there.
  EXPECT_EQ(*files::readDir(outside.path()), std::vector<std::string>{"AGENTS.md"});
}

// Another process swaps a directory of the project for a link that leads out
// and back, as fast as it can, while files are written into it: whatever the
// moment, a write lands in the real directory or is refused, never outside.
TEST_F(FileWritingTest, ADirectorySwappedForALinkMeanwhileNeverLeadsAWriteOutside) {
  // The swapper moves sub aside, puts a link to outside in its place, removes it and moves sub
  // back, in a loop until stop. A write may land at any point in that cycle.
  const std::string project = at("project"), outside = at("outside");
  ASSERT_TRUE(files::mkdirAll(project + "/sub").ok());
  ASSERT_TRUE(files::mkdirAll(outside).ok());
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string sub = project + "/sub", held = project + "/held";
    while (!stop.load()) {
      // If sub is not there to move, the round is skipped and tried again.
      if (::rename(sub.c_str(), held.c_str()) != 0) continue;
      (void)::symlink(outside.c_str(), sub.c_str());
      (void)::unlink(sub.c_str());
      (void)::rename(held.c_str(), sub.c_str());
    }
  });
  int written = 0;
  // 600 writes go to 20 file names below sub/deeper. A failed write is allowed; only where the
  // files went is checked.
  for (int i = 0; i < 600; ++i) {
    if (writeProjectFile(project, project + "/sub/deeper/x" + std::to_string(i % 20) + ".json", "{}\n", 0644)) {
      ++written;
    }
  }
  stop = true;
  swapper.join();
  // An empty outside folder shows no write ever followed the link.
  EXPECT_EQ(*files::readDir(outside), std::vector<std::string>{});
  // The number of writes that succeeded varies from run to run, so it is recorded, not checked.
  RecordProperty("written", written);
}

// Every command that writes a file named on its command line, against every
// kind of thing that name may stand for: a regular file or nothing is
// replaced, a device or FIFO written in place outside the project and refused
// in it, anything else refused, and a failed write is a failure. A link in the
// project is never written through, wherever it leads.
class OutputTargetTest : public cli::testing::CommandTest {
 protected:
  // Writes a ruleset and the inputs that derive (an OpenAPI document with an Order schema) and
  // analyze (a source folder) read.
  void SetUp() override {
    CommandTest::SetUp();
    ruleset_ = cli::testing::writeRuleset(dir_);
    dir_.write("api/openapi.yaml", "openapi: 3.1.0\ninfo: {title: Shop, version: \"1\"}\ncomponents:\n  schemas:\n"
                                   "    Order:\n      type: object\n      properties:\n        n: {type: integer, minimum: 1}\n");
    dir_.write("src/order.ts", "if (order.quantity > 100) throw new Error('too many');\n");
  }
  std::string ruleset_;
};

// Each command runs with every target kind in its own folder, out/<index>. Inside the project, a
// FIFO, a device or a link is refused with the command's failure status. Outside it, a FIFO or
// device is written in place and a link is written through. A missing or regular file is replaced,
// and a directory, a dangling link or a full device fails. After each run, the path must still be
// the kind After names.
TEST_F(OutputTargetTest, EveryCommandTakesEveryKindOfTargetTheSameWay) {
  using namespace test_support;
  struct Command {
    std::string Name;
    std::vector<std::string> Words;  // the target's path follows
    std::string Wrote;               // what success prints on standard output, before the path
    // The exit status expected when the write fails or is refused; differs between commands.
    int Failure;                     // the status of a write that failed
    // With -C, the target's folder lies inside the project the command works on.
    bool InProject;                  // the target lies in the project the command works on
  };
  const std::vector<Command> commands = {
      {"compile", {"compile", ruleset_, "-o"}, "wrote ", 1, false},
      {"manifest", {"manifest", ruleset_, "--channel", "server", "-o"}, "wrote ", 1, false},
      {"compile in the project", {"-C", dir_.path(), "compile", ruleset_, "-o"}, "wrote ", 1, true},
      {"derive", {"-C", dir_.path(), "derive", "api/openapi.yaml", "--id", "shop.order", "--schema", "Order", "-o"},
       "wrote ", 1, true},
      {"analyze -o", {"-C", dir_.path(), "analyze", "src", "-o"}, "1 files, 0 schemas, ", 1, true},
      {"analyze --write-baseline", {"-C", dir_.path(), "analyze", "src", "--format", "sarif", "--write-baseline"}, "",
       2, true},
  };
  struct Target {
    std::string Name;
    std::string Err;  // "" for success; else what standard error holds
    std::string After;
    // Run only where device nodes could be made.
    bool Device = false;
    bool Link = false;   // refused in the project, whatever the outside answer
    std::string Kind;    // of a FIFO or device: refused in the project as that
  };
  // Fields: name, expected stderr part, kind after, device, link, refused kind.
  const std::vector<Target> targets = {
      {"missing", "", "file", false, false, ""},
      {"regular", "", "file", false, false, ""},
      {"to-regular", "", "link", false, true, ""},
      {"fifo", "", "fifo", false, false, "a FIFO"},
      {"null", "", "character device", true, false, "a character device"},
      {"full", ": no space left on device", "character device", true, false, "a character device"},
      {"directory", ": is a directory", "directory", false, false, ""},
      {"dangling", ": a symbolic link to a file that does not exist (\"", "link", false, true, ""},
  };
  for (const Command& command : commands) {
    // The command's index in the table gives each command its own folder, so targets left by one
    // command do not affect the next.
    const std::string rel = "out/" + std::to_string(&command - commands.data());
    const std::string place = dir_ / rel;
    dir_.write(rel + "/regular", "old");
    // The regular target is 0600 so the end of the test can show a replace kept that mode.
    ASSERT_EQ(::chmod((place + "/regular").c_str(), 0600), 0);
    dir_.write(rel + "/real", "old");
    fs::create_symlink(place + "/real", place + "/to-regular");
    fs::create_symlink(place + "/nowhere", place + "/dangling");
    fs::create_directories(place + "/directory");
    // A reader holds the FIFO open, so a write to it can complete instead of waiting for a reader,
    // and so its bytes can be checked.
    FIFOReader reader(place + "/fifo");
    ASSERT_TRUE(reader.ok());
    // Both devices are needed, so if either cannot be made, both device targets are skipped.
    const bool devices = makeMemoryDevice(place + "/null", 3) && makeMemoryDevice(place + "/full", 7);

    for (const Target& target : targets) {
      if (target.Device && !devices) continue;
      const std::string path = place + "/" + target.Name;
      const std::string label = command.Name + " -> " + target.Name;
      std::vector<std::string> words = command.Words;
      words.push_back(path);
      cli::testing::Outcome got = cli::testing::run(words);
      // The in-project refusals are checked first, since they apply whatever the outside answer
      // for that target would be.
      if (command.InProject && !target.Kind.empty()) {
        EXPECT_EQ(got.Status, command.Failure) << label;
        EXPECT_NE(got.Err.find(path + ": " + target.Kind + ", not a regular file; pelg writes only regular files in "
                               "the project"),
                  std::string::npos)
            << label << ": " << got.Err;
      } else if (command.InProject && target.Link) {
        EXPECT_EQ(got.Status, command.Failure) << label;
        // The refusal names the link by its path relative to the project and the text it points
        // to.
        EXPECT_NE(got.Err.find("\"" + rel + "/" + target.Name + "\": a symbolic link to \"" + place + "/"),
                  std::string::npos)
            << label << ": " << got.Err;
        EXPECT_NE(got.Err.find("; pelg writes nothing through a link in the project"), std::string::npos) << label;
      } else if (target.Err.empty()) {
        EXPECT_EQ(got.Status, 0) << label << ": " << got.Err;
        // analyze --write-baseline prints nothing expected, so its output is not checked.
        if (!command.Wrote.empty()) {
          EXPECT_TRUE(got.Out.starts_with(command.Wrote)) << label << ": " << got.Out;
        }
      } else {
        EXPECT_EQ(got.Status, command.Failure) << label;
        EXPECT_NE(got.Err.find(path + target.Err), std::string::npos) << label << ": " << got.Err;
        if (!command.Wrote.empty()) {
          // A failed write must not also print the success line.
          EXPECT_EQ(got.Out.find(command.Wrote), std::string::npos) << label << ": " << got.Out;
        }
      }
      EXPECT_EQ(kindAt(path), target.After) << label;
    }
    // The missing target became a file with content, and the regular one was replaced.
    EXPECT_NE(cli::testing::slurp(place + "/missing"), "") << command.Name;
    EXPECT_NE(cli::testing::slurp(place + "/regular"), "old") << command.Name;
    // The replaced file kept the 0600 set before the runs.
    EXPECT_EQ(files::stat(place + "/regular")->Perm, 0600u) << command.Name;
    // Through a link only outside the project.
    EXPECT_EQ(cli::testing::slurp(place + "/real") == "old", command.InProject) << command.Name;
    // Outside the project, the FIFO received the same bytes as the new file; inside, it received
    // nothing.
    EXPECT_EQ(reader.drain(), command.InProject ? "" : cli::testing::slurp(place + "/missing")) << command.Name;
    // The dangling link was not written through, so its target still does not exist.
    EXPECT_EQ(kindAt(place + "/nowhere"), "missing") << command.Name;
    EXPECT_TRUE(tempLeftovers(place).empty()) << command.Name;
  }
}

// What an archive unpacked by root may leave where a bundle goes: a device node
// or a FIFO is refused, never written into.
TEST_F(OutputTargetTest, ABundleWhereADeviceOrFIFOLiesIsRefused) {
  using namespace test_support;
  // A pelg.yaml project makes compile --all write a bundle under build/rules, where a FIFO or a
  // device node is put.
  dir_.write("pelg.yaml", "pelg: 1\nproject:\n  name: shop\n");
  fs::create_directories(dir_ / "build/rules");
  const std::string bundle = dir_ / "build/rules/acme.x.bundle.json";
  struct Node {
    std::string Name, Kind;
    unsigned Minor;  // of a memory device; 0 for a FIFO
  };
  // The FIFO case comes first, so it is checked even when the skip below ends the test for a user
  // who cannot make devices.
  const std::vector<Node> nodes = {{"a FIFO", "a FIFO", 0}, {"null", "a character device", 3},
                                   {"full", "a character device", 7}};
  for (const Node& node : nodes) {
    SCOPED_TRACE(node.Name);
    fs::remove(bundle);
    if (node.Minor == 0) {
      ASSERT_EQ(::mkfifo(bundle.c_str(), 0644), 0);
    } else if (!makeMemoryDevice(bundle, node.Minor)) {
      GTEST_SKIP() << "making a device node needs root";
    }
    cli::testing::Outcome got = cli::testing::run({"-C", dir_.path(), "compile", "--all"});
    EXPECT_EQ(got.Status, 1) << got.Out;
    EXPECT_NE(got.Err.find("write " + bundle + ": " + node.Kind + ", not a regular file; pelg writes only regular "
                           "files in the project"),
              std::string::npos)
        << got.Err;
    // The node is not replaced by a regular file.
    EXPECT_NE(kindAt(bundle), "file");
  }
}

// withLFLineEnds turns only CR LF pairs into LF, keeping a lone CR. For example, "a\r\nb\rc\r\n\r"
// gives "a\nb\rc\n\r". toValue leaves out "through" when it is empty, and writes it after path and
// action when it is set.
TEST(FileWritingValues, LFAndOutcomeJSON) {
  EXPECT_EQ(withLFLineEnds("a\r\nb\rc\r\n\r"), "a\nb\rc\n\r");
  EXPECT_EQ(writeJSON(toValue(WriteOutcome{"rules/a.yaml", "created", ""})), R"({"path":"rules/a.yaml","action":"created"})");
  EXPECT_EQ(writeJSON(toValue(WriteOutcome{"AGENTS.md", "unchanged", "docs/AGENTS.md"})),
            R"({"path":"AGENTS.md","action":"unchanged","through":"docs/AGENTS.md"})");
}

}  // namespace
}  // namespace pelg::project
