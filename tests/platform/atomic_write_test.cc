// A project file's write against a file system that changes under it, and
// against a signal at the moment its temporary file is made.

#include "platform/atomic_write.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "forked.h"
#include "platform/ending_signals.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace pelg::files {
namespace {

// What a hook works on: hooks are plain functions, so their arguments are here.
std::string hookRoot;
std::string hookOutside;
WriteStep hookStep = WriteStep::DirectoryOpened;
std::string hookAt;  // the directory (relative) or the temporary file the change waits for
int hookSignal = 0;
bool hookDone = false;

// Once the writer has opened sub, sub is moved away and a link to the outside
// directory put in its place.
void swapDirectoryForLink(WriteStep step, const std::string& path) {
  if (hookDone || step != hookStep || path != hookAt) return;
  hookDone = true;
  ASSERT_EQ(::rename((hookRoot + "/sub").c_str(), (hookRoot + "/moved").c_str()), 0);
  ASSERT_EQ(::symlink(hookOutside.c_str(), (hookRoot + "/sub").c_str()), 0);
}

// Once the temporary file is made, the target's name becomes a link to a file outside.
void swapTargetForLink(WriteStep step, const std::string&) {
  if (hookDone || step != WriteStep::TemporaryMade) return;
  hookDone = true;
  (void)::unlink((hookRoot + "/sub/x.json").c_str());
  ASSERT_EQ(::symlink((hookOutside + "/victim").c_str(), (hookRoot + "/sub/x.json").c_str()), 0);
}

void raiseOnceMade(WriteStep step, const std::string&) {
  if (step == WriteStep::TemporaryMade) ::raise(hookSignal);
}

void throwOnceMade(WriteStep step, const std::string&) {
  if (step == WriteStep::TemporaryMade) throw std::runtime_error("thrown once the temporary file was made");
}

// The descriptors this process holds, by number.
std::vector<std::string> openDescriptors() {
  auto held = readDir("/proc/self/fd");
  return held ? *held : std::vector<std::string>{};
}

class ProjectWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hookRoot = root_ / "project";
    hookOutside = root_ / "outside";
    hookDone = false;
    ASSERT_TRUE(mkdirAll(hookRoot + "/sub/deeper").ok());
    ASSERT_TRUE(mkdirAll(hookOutside).ok());
    ASSERT_TRUE(writeFile(hookOutside + "/victim", "mine\n", 0644).ok());
  }
  std::vector<std::string> outside() { return *readDir(hookOutside); }
  std::string read(const std::string& path) {
    auto bytes = readFile(path, kDefaultReadLimit);
    return bytes ? *bytes : "<unreadable>";
  }
  test_support::TempDir root_{"pelg-write"};
};

// The directories on the way are opened one by one without following a link,
// and the file is made and renamed in the directory so opened: a directory
// swapped for a link after the walk passed it leads the write nowhere.
TEST_F(ProjectWriteTest, ALinkPutInPlaceOfADirectoryAfterItWasOpenedLeadsTheWriteNowhere) {
  const struct {
    std::string Opened;  // the directory the swap waits for
    std::string Path;    // relative to the project
    std::string Landed;  // where the bytes are afterwards
  } cases[] = {
      {"sub", "sub/x.json", "moved/x.json"},
      {"sub/deeper", "sub/deeper/x.json", "moved/deeper/x.json"},
      // Swapped above the directory being walked: the walk goes on from the descriptor it holds.
      {"sub", "sub/deeper/y.json", "moved/deeper/y.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    SetUp();
    hookStep = WriteStep::DirectoryOpened;
    hookAt = c.Opened;
    {
      ScopedSeam<WriteHook> swapping = setWriteHookForTests(swapDirectoryForLink);
      ASSERT_TRUE(saveProjectFile(hookRoot, hookRoot + "/" + c.Path, "{}\n", 0644, true).ok());
    }
    EXPECT_TRUE(hookDone);
    EXPECT_EQ(read(hookRoot + "/" + c.Landed), "{}\n");
    EXPECT_EQ(outside(), std::vector<std::string>{"victim"});
    EXPECT_EQ(read(hookOutside + "/victim"), "mine\n");
    // The next write sees the link and refuses it.
    Status refused = saveProjectFile(hookRoot, hookRoot + "/" + c.Path, "{}\n", 0644, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message().find("\"sub\": a symbolic link to \"" + hookOutside + "\""),
              std::string::npos)
        << refused.error().message();
    ASSERT_TRUE(::unlink((hookRoot + "/sub").c_str()) == 0 && removeTree(hookRoot + "/moved").ok());
  }
}

TEST_F(ProjectWriteTest, ALinkPutInPlaceOfTheFileIsReplacedNotFollowed) {
  ASSERT_TRUE(writeFile(hookRoot + "/sub/x.json", "old\n", 0600).ok());
  ScopedSeam<WriteHook> swapping = setWriteHookForTests(swapTargetForLink);
  ASSERT_TRUE(saveProjectFile(hookRoot, hookRoot + "/sub/x.json", "new\n", 0644, true).ok());
  EXPECT_TRUE(hookDone);
  EXPECT_EQ(lstat(hookRoot + "/sub/x.json")->Type, FileType::Regular);
  EXPECT_EQ(read(hookRoot + "/sub/x.json"), "new\n");
  EXPECT_EQ(lstat(hookRoot + "/sub/x.json")->Perm, 0600u);  // the mode the file had when the write saw it
  EXPECT_EQ(read(hookOutside + "/victim"), "mine\n");
}

TEST_F(ProjectWriteTest, AMissingDirectoryIsMadeAndOpenedWithoutFollowingALink) {
  ASSERT_TRUE(saveProjectFile(hookRoot, hookRoot + "/made/deeper/x.json", "{}\n", 0644, true).ok());
  EXPECT_EQ(read(hookRoot + "/made/deeper/x.json"), "{}\n");
  EXPECT_TRUE(isDir(hookRoot + "/made/deeper"));
  // Without makeDirs a missing directory is an error, and nothing is made.
  Status missing = saveProjectFile(hookRoot, hookRoot + "/absent/x.json", "{}\n", 0644, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(lstat(hookRoot + "/absent").ok());
  // makeProjectDir walks the same way.
  ASSERT_EQ(::symlink(hookOutside.c_str(), (hookRoot + "/out").c_str()), 0);
  Status refused = makeProjectDir(hookRoot, hookRoot + "/out/rules");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(outside(), std::vector<std::string>{"victim"});
  EXPECT_TRUE(makeProjectDir(hookRoot, hookRoot + "/build/rules").ok());
  EXPECT_TRUE(isDir(hookRoot + "/build/rules"));
}

// A throw half way through a write (here from the hook, as an allocation can
// throw) leaves neither the temporary file nor its descriptor behind.
TEST_F(ProjectWriteTest, AThrowHalfWayLeavesNoTemporaryFileOrDescriptor) {
  const std::vector<std::string> before = openDescriptors();
  {
    ScopedSeam<WriteHook> throwing = setWriteHookForTests(throwOnceMade);
    EXPECT_THROW((void)saveProjectFile(hookRoot, hookRoot + "/sub/x.json", "{}\n", 0644, true), std::runtime_error);
  }
  EXPECT_EQ(*readDir(hookRoot + "/sub"), std::vector<std::string>{"deeper"});
  EXPECT_EQ(openDescriptors(), before);
}

// The temporary name is recorded before its file is made, so a signal that
// comes the moment the file exists removes it; a hang-up and a quit are
// treated as an interrupt is, and a quit ends without a core dump.
TEST_F(ProjectWriteTest, ASignalTheMomentTheTemporaryFileIsMadeLeavesNoneBehind) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    test_support::Forked child([&] {
      signals::watch();
      hookSignal = signal;
      ScopedSeam<WriteHook> raising = setWriteHookForTests(raiseOnceMade);
      (void)saveProjectFile(hookRoot, hookRoot + "/sub/x.json", "{}\n", 0644, true);
      // not reached when the signal ends the process
    });
    int status = child.status();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_FALSE(WCOREDUMP(status));
    EXPECT_EQ(*readDir(hookRoot + "/sub"), std::vector<std::string>{"deeper"});
  }
}

}  // namespace
}  // namespace pelg::files
