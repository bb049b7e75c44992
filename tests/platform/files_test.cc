/*
 * Tests the lexical path helpers (clean, join, dir, base, rel), the read and write wrappers and
 * their error messages, the checks on outside paths and on symbolic links in a project, the
 * ordered walk with its hooks, and how saveFile and replaceFile treat each kind of file at the
 * target path. Each FilesTest case works in its own temporary directory, root_. The write-hook
 * seam lets a plain function see each step of a replacement, so a test can record the temporary
 * files or start a second write while the first is still under way.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "file_kinds.h"
#include "platform/atomic_write.h"
#include "platform/quote.h"
#include "temp_dir.h"

namespace pelg::files {
namespace {

namespace fs = std::filesystem;

// clean works on the text alone. A ".." at the root is dropped ("/../a" gives "/a"), but one at
// the front of a relative path is kept ("../a"). Trailing slashes go, and an empty result becomes
// ".".
TEST(FilesPaths, Clean) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},         {".", "."},         {"a//b/./c", "a/b/c"}, {"a/b/../c", "a/c"}, {"../a", "../a"},
      {"a/../..", ".."}, {"/../a", "/a"},    {"/", "/"},            {"a/", "a"},          {"./", "."},
      {"a/..", "."},     {"../../x/../y", "../../y"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(clean(in), want) << in;
}

TEST(FilesPaths, JoinDirBase) {
  // join cleans the joined result, so the second part can climb out of the first: "/r" with "../x"
  // gives "/x".
  EXPECT_EQ(join("/r", "a/../b"), "/r/b");
  EXPECT_EQ(join("", "a"), "a");
  EXPECT_EQ(join("/r", ""), "/r");
  EXPECT_EQ(join("/r", "../x"), "/x");
  EXPECT_EQ(dir("/a/b/c.yaml"), "/a/b");
  EXPECT_EQ(dir("c.yaml"), ".");
  EXPECT_EQ(dir("/c.yaml"), "/");
  EXPECT_EQ(base("/a/b/c.yaml"), "c.yaml");
  // base ignores a trailing slash, and the base of "/" is "/" itself.
  EXPECT_EQ(base("a/b/"), "b");
  EXPECT_EQ(base("/"), "/");
}

// rel compares whole components, not string prefixes: "/a/b/" against "/a/bc" gives "../bc". It
// fails when one path is absolute and the other relative, or when the base begins with a ".." that
// cannot be undone.
TEST(FilesPaths, Rel) {
  struct Case {
    const char* Base;
    const char* Target;
    const char* Want;  // nullptr: an error
  };
  const Case cases[] = {
      {"/a/b", "/a/b/c/d", "c/d"}, {"/a/b", "/a/b", "."},     {"/a/b", "/a/x", "../x"}, {"/a/b", "/", "../.."},
      {"/", "/a", "a"},            {"a", "a/b", "b"},         {".", "a", "a"},         {"/a", "b", nullptr},
      {"../x", "y", nullptr},      {"/a/b/", "/a/bc", "../bc"}, {"a/b", ".", "../.."},   {"./a/", "a/./b", "b"},
  };
  for (const Case& c : cases) {
    auto r = rel(c.Base, c.Target);
    if (c.Want == nullptr) {
      EXPECT_FALSE(r.ok()) << c.Base << " " << c.Target;
    } else {
      ASSERT_TRUE(r.ok()) << c.Base << " " << c.Target;
      EXPECT_EQ(*r, c.Want) << c.Base << " " << c.Target;
    }
  }
}

class FilesTest : public ::testing::Test {
 protected:
  void put(const std::string& rel, const std::string& content) { tmp_.write(rel, content); }
  test_support::TempDir tmp_{"pelg-files"};
  // root_ is initialised from tmp_, so it must stay declared after tmp_.
  std::string root_ = tmp_.path();
};

TEST_F(FilesTest, ReadErrorsNameTheOperationAndPath) {
  auto missing = readFile(root_ + "/none", kDefaultReadLimit);
  ASSERT_FALSE(missing.ok());
  // Errors take the form "<operation> <path>: <lower-case system text>". isNotExist sees through
  // no wrapping: the same error wrapped with a prefix no longer counts.
  EXPECT_EQ(missing.error().message(), "open " + root_ + "/none: no such file or directory");
  EXPECT_TRUE(isNotExist(missing.error()));
  EXPECT_FALSE(isNotExist(Error::wrap("x: ", missing.error())));

  auto isDir = readFile(root_, kDefaultReadLimit);
  ASSERT_FALSE(isDir.ok());
  // A directory opens without error and fails only at the read, so the message names "read" rather
  // than "open".
  EXPECT_EQ(isDir.error().message(), "read " + root_ + ": is a directory");
  EXPECT_FALSE(isNotExist(isDir.error()));

  // The content holds a NUL, and all three bytes come back; the read is not cut at the NUL.
  put("bin", std::string("a\0b", 3));
  auto bytes = readFile(root_ + "/bin", kDefaultReadLimit);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, std::string("a\0b", 3));
}

// The system calls end a path at its first NUL: such a path names another file.
TEST_F(FilesTest, APathWithANulNeverReachesTheSystem) {
  put("target", "secret");
  // The 21 bytes are "/target" (7), the NUL (1) and ".ruleset.yaml" (13). The system would stop at
  // the NUL and reach root_/target, so the path must be refused before any call.
  const std::string cut = root_ + std::string("/target\0.ruleset.yaml", 21);
  auto read = readFile(cut, kDefaultReadLimit);
  ASSERT_FALSE(read.ok());
  // The path is quoted in the message, so its NUL shows escaped.
  EXPECT_EQ(read.error().message(), "open " + quote(cut) + ": invalid argument");
  EXPECT_FALSE(writeFile(cut, "x", 0644).ok());
  EXPECT_FALSE(stat(cut).ok());
  EXPECT_FALSE(lstat(cut).ok());
  EXPECT_FALSE(mkdirAll(cut + "/d").ok());
  EXPECT_FALSE(realPath(cut).ok());
  EXPECT_FALSE(remove(cut).ok());
  // None of the refused calls touched the file the cut path would have named.
  EXPECT_EQ(*readFile(root_ + "/target", kDefaultReadLimit), "secret");
}

TEST(FilesPaths, OutsidePathsHoldNoControlCharacters) {
  using namespace std::string_literals;
  // C0 controls (NUL, newline, CR, tab, ESC), DEL and the UTF-8 forms of the C1 controls U+0085
  // and U+009B are refused. Non-ASCII letters, spaces, invalid UTF-8 bytes and the empty string
  // pass.
  for (const std::string& bad : {"a\0b"s, "a\nb"s, "a\rb"s, "a\tb"s, "\x1b[1A"s, "a\x7f"s, "a\u0085b"s, "a\u009b"s}) {
    Status s = checkOutsidePath(bad);
    ASSERT_FALSE(s.ok()) << quote(bad);
    EXPECT_EQ(s.error().message(), quote(bad) + ": a path may not hold control characters");
  }
  for (const std::string& good : {"rules/a.ruleset.yaml"s, "r\u00e9gles/\u65e5\u672c.yaml"s, "a b/c"s, "\xff\xfe"s, ""s}) {
    EXPECT_TRUE(checkOutsidePath(good).ok()) << quote(good);
  }
}

// checkLinksWithin refuses every case of a link in the project path: a link leading outside, a
// link staying inside, a dangling link, a loop, and ".." after a link. A path outside the project,
// named by the user, is not checked at all.
TEST_F(FilesTest, AProjectFileIsNeverWrittenThroughALink) {
  put("outside/rc", "mine");
  put("project/docs/a.md", "a");
  ASSERT_TRUE(mkdirAll(root_ + "/outside/dir").ok());
  const std::string project = root_ + "/project";
  // The link is made at project/rel. A relative target such as "../outside/dir" is resolved from
  // the link's own directory.
  auto link = [&](const std::string& target, const std::string& rel) {
    ASSERT_EQ(::symlink(target.c_str(), (project + "/" + rel).c_str()), 0) << rel;
  };
  link(root_ + "/outside/rc", "rc");
  link("../outside/dir", "out");
  link("docs", "alias");
  link("docs/a.md", "a.md");
  link("missing", "dangling");
  link("loop", "loop");
  struct Case {
    std::string Path;  // relative to the project, or absolute
    std::string Err;   // "" when the write may go ahead
  } cases[] = {
      {"rc", "\"rc\": a symbolic link to \"" + root_ + "/outside/rc\", outside the project; pelg writes nothing through it"},
      {"out/new.json", "\"out\": a symbolic link to \"" + root_ + "/outside/dir\", outside the project; pelg writes nothing through it"},
      {"out/deeper/new.json", "\"out\": a symbolic link to \"" + root_ + "/outside/dir\", outside the project; pelg writes nothing through it"},
      // A link that stays inside leads a write just as far: into .git, say.
      {"alias/a.md", "\"alias\": a symbolic link to \"" + project + "/docs\"; pelg writes nothing through a link in the project"},
      {"a.md", "\"a.md\": a symbolic link to \"" + project + "/docs/a.md\"; pelg writes nothing through a link in the project"},
      {"docs/a.md", ""},
      {"new/file.md", ""},
      {"dangling", "\"dangling\": a symbolic link to \"missing\", which does not exist; pelg writes nothing through a "
                   "link in the project"},
      {"loop", "\"loop\": a symbolic link to \"loop\", which cannot be resolved (too many levels of symbolic links); "
               "pelg writes nothing through a link in the project"},
      {"alias/../docs/a.md", "\"" + project + "/alias/../docs/a.md\": \"..\" after the symbolic link \"" + project +
                                 "/alias\" (to \"" + project + "/docs\"); pelg writes nothing through a link"},
      {"docs/../new.md", ""},
      {root_ + "/outside/rc", ""},  // not the project's: the user named it
      {"../outside/rc", ""},
  };
  for (const Case& c : cases) {
    // Relative cases are taken from the project directory; absolute ones are checked as given.
    std::string path = isAbs(c.Path) ? c.Path : project + "/" + c.Path;
    Status s = checkLinksWithin(project, path);
    if (c.Err.empty()) {
      EXPECT_TRUE(s.ok()) << c.Path << ": " << s.error().message();
    } else {
      ASSERT_FALSE(s.ok()) << c.Path;
      EXPECT_EQ(s.error().message(), c.Err) << c.Path;
    }
  }
  // What the link leads to is shown with its control characters escaped.
  put("outside/\x1b[2Jy", "");
  // The link target holds an ESC byte, and the message shows it escaped as \x1b, so it cannot move
  // the terminal's cursor.
  link(root_ + "/outside/\x1b[2Jy", "shown");
  Status shown = checkLinksWithin(project, project + "/shown");
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error().message(), "\"shown\": a symbolic link to \"" + root_ +
                                         "/outside/\\x1b[2Jy\", outside the project; pelg writes nothing through it");
}

TEST_F(FilesTest, WalkIsOrderedAndDoesNotFollowLinks) {
  put("b/2", "");
  put("b/1", "");
  put("a", "");
  put("skip/x", "");
  put("c/d/e", "");
  fs::create_symlink(root_ + "/b", root_ + "/link");
  std::vector<std::string> seen;
  // Returning false for the entry named "skip" keeps skip/x out. Entries come in name order, depth
  // first, with Rel relative to the root. Directories themselves are not passed to the second
  // callback, and the link is reported as a Symlink without being entered.
  walk(
      root_, [&](const WalkEntry& e) { return e.Name != "skip"; },
      [&](const WalkEntry& e) { seen.push_back(e.Rel + (e.Type == FileType::Symlink ? "@" : "")); });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b/1", "b/2", "c/d/e", "link@"}));

  seen.clear();
  // A missing root gives no entries.
  walk(root_ + "/missing", [](const WalkEntry&) { return true; }, [&](const WalkEntry& e) { seen.push_back(e.Rel); });
  EXPECT_TRUE(seen.empty());
}

// The kernel's own file systems hold no one's files and some never end: a walk
// neither enters one below its root nor walks a root on one, and tells of it.
TEST_F(FilesTest, WalkLeavesTheKernelsFileSystemsOut) {
  // /proc and /sys are tried as roots, and /proc/self as a directory below a kernel file system;
  // any that does not exist here is skipped.
  for (const char* root : {"/proc", "/sys", "/proc/self"}) {
    if (!isDir(root)) continue;
    std::vector<std::string> seen, told;
    WalkHooks hooks;
    hooks.OnError = [&](const Error& e) { told.push_back(e.message()); };
    // Done ends the walk at the first entry seen, so a wrong descent into an endless tree still
    // stops quickly.
    hooks.Done = [&] { return !seen.empty(); };
    walk(root, [](const WalkEntry&) { return true; }, [&](const WalkEntry& e) { seen.push_back(e.Rel); }, hooks);
    EXPECT_TRUE(seen.empty()) << root << ": " << seen.front();
    // Each walk tells exactly one error, naming the root.
    EXPECT_EQ(told, std::vector<std::string>{"walk " + std::string(root) +
                                             ": a file system of the kernel (proc, sysfs and the like); not walked"});
  }
}

// A file of the kernel's file systems reads on where its size says 0 (the page
// map of a process, a gigabyte and more): it is refused before a byte is read,
// through a link too.
TEST_F(FilesTest, AFileOfTheKernelIsNotRead) {
  if (!isDir("/proc/self")) GTEST_SKIP() << "no /proc here";
  EXPECT_TRUE(onKernelFileSystem("/proc/self/pagemap"));
  EXPECT_FALSE(onKernelFileSystem(root_));
  EXPECT_FALSE(onKernelFileSystem(root_ + "/missing"));
  ASSERT_EQ(::symlink("/proc/self/pagemap", (root_ + "/pages").c_str()), 0);
  // The file and a link to it are refused with the same message, naming the path as it was given.
  for (const std::string& path : {std::string("/proc/self/pagemap"), root_ + "/pages"}) {
    Result<std::string> read = readFile(path, 0);
    ASSERT_FALSE(read.ok()) << path;
    EXPECT_EQ(read.error().message(), "read " + path + ": a file of the kernel (proc, sysfs and the like); not read");
  }
}

// A walk ends as soon as it is done, whatever is left of the tree; an entry
// whose status cannot be read (here a name longer than the system takes) is
// told with its error number, one that is gone is not.
TEST_F(FilesTest, WalkEndsWhenDoneAndTellsOfWhatItCannotRead) {
  // The 50 names 100 to 149 all have three digits, so name order is number order, and "many" sorts
  // before "z".
  for (int i = 0; i < 50; ++i) put("many/" + std::to_string(100 + i), "");
  put("z", "");
  std::vector<std::string> seen;
  WalkHooks hooks;
  // Done is true after three entries, so the walk stops inside "many" and never reaches z.
  hooks.Done = [&] { return seen.size() == 3; };
  walk(root_, [](const WalkEntry&) { return true; }, [&](const WalkEntry& e) { seen.push_back(e.Rel); }, hooks);
  EXPECT_EQ(seen, (std::vector<std::string>{"many/100", "many/101", "many/102"}));

  // Made through a directory of its own, with a name that fits there.
  const std::string name(255, 'n');
  // Each component is 255 bytes, which fits a single name. deep grows by 256 bytes per step until
  // the full path reaches 4096 bytes, which is more than the system takes as one path.
  std::string deep = "many";
  while ((root_ + "/" + deep).size() < 4096) deep += "/" + name;
  // The directories are made relative to an open descriptor of the parent, because the full path
  // could not be passed.
  int at = ::open((root_ + "/many").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  // from starts at 5, the length of "many/", and steps 256 bytes, so one directory is made for
  // each name appended to deep.
  for (size_t from = 5; from < deep.size(); from += name.size() + 1) {
    ASSERT_EQ(::mkdirat(at, name.c_str(), 0755), 0);
    int inner = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    // The next directory is opened before its parent's descriptor is closed, then takes its place.
    ASSERT_GE(at = inner, 0);
  }
  ::close(at);
  std::vector<std::pair<std::string, int>> unread;
  hooks.Done = nullptr;
  hooks.OnUnread = [&](const WalkEntry& e, int code) {
    EXPECT_EQ(e.Type, FileType::Other);
    unread.emplace_back(e.Rel, code);
  };
  seen.clear();
  walk(root_, [](const WalkEntry&) { return true; }, [&](const WalkEntry& e) { seen.push_back(e.Rel); }, hooks);
  // 51 means the 50 files in "many" plus z. The one directory whose full path is too long is told
  // through OnUnread with ENAMETOOLONG, rather than being seen or aborting the walk.
  EXPECT_EQ(seen.size(), 51u);
  EXPECT_EQ(unread, (std::vector<std::pair<std::string, int>>{{deep, ENAMETOOLONG}}));
  // What cannot be reached by its path is removed through its directories.
  std::function<void(int)> remove = [&](int parent) {
    int inner = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY);
    if (inner < 0) return;
    remove(inner);
    ::close(inner);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  };
  int many = ::open((root_ + "/many").c_str(), O_RDONLY | O_DIRECTORY);
  remove(many);
  ::close(many);
}

// The temporary files of a replacement as the write hook sees each made, with
// its permission bits then.
struct MadeTemp {
  std::string Path;
  unsigned Perm;
};
// These are globals because the write hook is a plain function and can reach nothing else.
std::vector<MadeTemp> madeTemps;
std::string replacedTwice;

// Records each temporary file made; at the first, a second write of the same
// file begins, so that two temporary files of one prefix exist at once.
void recordTemp(WriteStep step, const std::string& path) {
  // Only the step where a temporary file has just been made is recorded.
  if (step != WriteStep::TemporaryMade) return;
  auto info = stat(path);
  madeTemps.push_back({path, info ? info->Perm : 0u});
  // At the first temporary file, a second replacement of the same target, with the same prefix and
  // suffix, starts while the first file exists. Its own temporary file reaches this hook as the
  // second entry and does not nest further.
  if (madeTemps.size() == 1) (void)replaceFile(replacedTwice, "inner", 0644, ".n.", ".tmp");
}

TEST_F(FilesTest, MkdirAllAndTemporaryFiles) {
  ASSERT_TRUE(mkdirAll(root_ + "/x/y/z").ok());
  EXPECT_TRUE(isDir(root_ + "/x/y/z"));
  // mkdirAll on directories that already exist succeeds.
  EXPECT_TRUE(mkdirAll(root_ + "/x/y").ok());
  put("file", "f");
  auto blocked = mkdirAll(root_ + "/file/sub");
  ASSERT_FALSE(blocked.ok());
  // The error names the component that is not a directory, not the full path asked for.
  EXPECT_EQ(blocked.error().message(), "mkdir " + root_ + "/file: not a directory");

  replacedTwice = root_ + "/replaced";
  madeTemps.clear();
  Status outer = [] {
    // The lambda bounds the seam, so the hook is removed before the checks below.
    ScopedSeam<WriteHook> recording = setWriteHookForTests(recordTemp);
    return replaceFile(replacedTwice, "outer", 0644, ".n.", ".tmp");
  }();
  ASSERT_TRUE(outer.ok());
  ASSERT_EQ(madeTemps.size(), 2u);
  // Two temporary files of one prefix that exist at once still get different names.
  EXPECT_NE(madeTemps[0].Path, madeTemps[1].Path);
  for (const MadeTemp& made : madeTemps) {
    EXPECT_TRUE(base(made.Path).starts_with(".n.")) << made.Path;
    // Temporary files are made 0600 whatever mode was asked for. Afterwards neither is left at its
    // path.
    EXPECT_EQ(made.Perm, 0600u) << made.Path;
    EXPECT_FALSE(lstat(made.Path).ok()) << made.Path;
  }
}

// A command's output path may name anything: only a regular file (or nothing)
// is replaced; a device or FIFO takes the bytes in place; the rest is refused
// and left as it was.
TEST_F(FilesTest, SaveFileTakesEachKindOfFileItsOwnWay) {
  using namespace test_support;
  put("regular", "old");
  // The existing regular file is 0600. After saving with 0644 it must still be 0600, with a new
  // inode.
  ASSERT_EQ(::chmod((root_ + "/regular").c_str(), 0600), 0);
  const unsigned long long regularInode = inodeAt(root_ + "/regular");
  put("real/target", "old");
  fs::create_symlink(root_ + "/real/target", root_ + "/to-regular");
  fs::create_symlink(root_ + "/nowhere", root_ + "/dangling");
  fs::create_directories(root_ + "/directory");
  FIFOReader reader(root_ + "/fifo-read");
  ASSERT_TRUE(reader.ok());
  ASSERT_EQ(::mkfifo((root_ + "/fifo-unread").c_str(), 0644), 0);
  BoundSocket socket(root_ + "/socket");
  ASSERT_TRUE(socket.ok());
  const bool devices = makeMemoryDevice(root_ + "/null", 3) && makeMemoryDevice(root_ + "/full", 7);
  if (devices) fs::create_symlink(root_ + "/null", root_ + "/to-null");

  struct Case {
    std::string Name;
    std::string Err;  // "" for success; the path stands after "write "
    std::string After;
    bool Device = false;
  };
  // After is the kind found at the path once the save is done. A link to a regular file stays a
  // link, and its target is written. A dangling link, a directory, a socket and a FIFO nobody
  // reads are refused and left as they were. A FIFO with a reader and the devices take the bytes
  // in place.
  const std::vector<Case> cases = {
      {"missing", "", "file"},
      {"regular", "", "file"},
      {"to-regular", "", "link"},
      {"dangling", "a symbolic link to a file that does not exist (\"" + root_ + "/nowhere\")", "link"},
      {"directory", "is a directory", "directory"},
      {"fifo-read", "", "fifo"},
      {"fifo-unread", "no process reads this FIFO", "fifo"},
      {"socket", "not a regular file, a character device or a FIFO", "socket"},
      {"null", "", "character device", true},
      {"full", "no space left on device", "character device", true},
      {"to-null", "", "link", true},
  };
  for (const Case& c : cases) {
    // The device cases run only when device nodes could be made here.
    if (c.Device && !devices) continue;
    const std::string path = root_ + "/" + c.Name;
    Status s = saveFile(path, "new", 0644);
    if (c.Err.empty()) {
      EXPECT_TRUE(s.ok()) << c.Name << ": " << s.error().message();
    } else {
      ASSERT_FALSE(s.ok()) << c.Name;
      EXPECT_EQ(s.error().message(), "write " + path + ": " + c.Err) << c.Name;
    }
    EXPECT_EQ(kindAt(path), c.After) << c.Name;
  }
  EXPECT_EQ(*readFile(root_ + "/missing", kDefaultReadLimit), "new");
  // A new file gets the mode asked for; an existing one keeps its own.
  EXPECT_EQ(stat(root_ + "/missing")->Perm, 0644u);
  EXPECT_EQ(*readFile(root_ + "/regular", kDefaultReadLimit), "new");
  EXPECT_EQ(stat(root_ + "/regular")->Perm, 0600u);
  EXPECT_NE(inodeAt(root_ + "/regular"), regularInode) << "replaced, not rewritten";
  EXPECT_EQ(*readFile(root_ + "/real/target", kDefaultReadLimit), "new");
  EXPECT_EQ(kindAt(root_ + "/nowhere"), "missing");
  // The FIFO's reader received exactly the saved bytes.
  EXPECT_EQ(reader.drain(), "new");
  if (!devices) std::cerr << "[ note ] no right to make device nodes: the device cases did not run\n";

  // Saving into a missing directory fails. The loop below checks that no ".tmp" file is left
  // anywhere under the root after all the cases.
  auto noDirectory = saveFile(root_ + "/absent/file", "new", 0644);
  ASSERT_FALSE(noDirectory.ok());
  EXPECT_NE(noDirectory.error().message().find("no such file or directory"), std::string::npos);
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
}

}  // namespace
}  // namespace pelg::files
