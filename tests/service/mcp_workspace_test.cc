/*
 * Tests two things about the per-call workspaces. First, that the workspace directory pattern
 * matches only at the start of a path. Second, that one hosted call can create its workspace while
 * another call's workspace is still being removed. For the second test, the removal hook
 * `awaitTheOtherCall` pauses the removal thread and uses the shared `RemovalMeeting` to wait for
 * the main thread. The main thread starts the new call only once removal is under way.
 */
#include "service/mcp_workspace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/files.h"
#include "project/context.h"
#include "values/value.h"

namespace pelg::service {
namespace {

// A match needs a separator, the prefix, at least one digit and a second separator.
// "x/pelg-mcp-12/" fails even though PartialMatch searches anywhere, so the pattern must be
// anchored at the start.
TEST(WorkspacePatternTest, MatchesAtTheStartOnly) {
  struct Case {
    const char* Text;
    bool Matches;
  } cases[] = {
      {"/pelg-mcp-123/rules/a.yaml", true},
      {"\\pelg-mcp-9\\rules", true},
      {"/pelg-mcp-12\\x", true},
      {"/pelg-mcp-/x", false},
      {"/pelg-mcp-12x/", false},
      {"pelg-mcp-12/", false},
      {"x/pelg-mcp-12/", false},
      {"/pelg-mcp-12", false},
  };
  for (const Case& c : cases) EXPECT_EQ(RE2::PartialMatch(c.Text, workspacePattern()), c.Matches) << c.Text;
}

// Where a workspace's removal and another call's start meet: the removal waits
// (in the removal hook) until the other call has its workspace. Each test has
// one of its own, new, and the hook reaches it through theMeeting.
struct RemovalMeeting {
  std::mutex Mu;
  std::condition_variable Changed;
  bool Removing = false;
  bool OtherStarted = false;
  bool StartedBeforeRemoval = false;  // so the meeting forced nothing
  bool StartedDuringRemoval = false;
};

// The hook is a plain function taking only a string, so it reaches the test's meeting through this
// global, which must be set before the hook is installed.
RemovalMeeting* theMeeting = nullptr;

void awaitTheOtherCall(const std::string&) {
  RemovalMeeting& meeting = *theMeeting;
  std::unique_lock lock(meeting.Mu);
  // The test expects this to be false, which shows the other call got in only because of the wait
  // below.
  meeting.StartedBeforeRemoval = meeting.OtherStarted;
  meeting.Removing = true;
  meeting.Changed.notify_all();
  // Bounded only so that a removal that keeps calls out fails instead of hanging.
  meeting.StartedDuringRemoval =
      meeting.Changed.wait_for(lock, std::chrono::seconds(60), [&] { return meeting.OtherStarted; });
}

TEST(WorkspaceRemovalTest, AHostedCallStartsWhileAnotherWorkspaceIsRemoved) {
  project::Invocation invocation;
  invocation.Program = "pelg";
  ObjectPtr arguments = Object::make();
  ObjectPtr file = Object::make();
  file->Set("path", Value::string("rules/a.yaml"));
  file->Set("content", Value::string("a: 1\n"));
  arguments->Set("files", Value::list(List{Value(file)}));

  // Held in an optional so that reset() on the removing thread ends the lease and starts the
  // removal.
  std::optional<Result<ProjectLease>> ending(workspace(invocation, *arguments, 256));
  ASSERT_TRUE(ending->ok()) << ending->error().message();
  std::string endingDir = (*ending)->context().Dir;
  RemovalMeeting meeting;
  theMeeting = &meeting;
  std::optional<Result<ProjectLease>> started;
  {
    ScopedSeam<WorkspaceRemovalHook> awaiting = setWorkspaceRemovalHookForTests(awaitTheOtherCall);
    std::thread removing([&] { ending.reset(); });
    {
      std::unique_lock lock(meeting.Mu);
      // Starting the second call only after the hook has run makes it overlap the removal.
      meeting.Changed.wait(lock, [&] { return meeting.Removing; });
    }
    // If this call waited for the removal to finish, it would block until the hook's 60-second
    // wait ran out, and StartedDuringRemoval would be false.
    started.emplace(workspace(invocation, *arguments, 256));
    {
      std::lock_guard lock(meeting.Mu);
      meeting.OtherStarted = true;
      meeting.Changed.notify_all();
    }
    removing.join();
  }
  ASSERT_TRUE(started->ok()) << started->error().message();
  EXPECT_FALSE(meeting.StartedBeforeRemoval);
  EXPECT_TRUE(meeting.StartedDuringRemoval);
  Result<std::string> laidOut = files::readFile(files::join((*started)->context().Dir, "rules/a.yaml"), 1 << 10);
  ASSERT_TRUE(laidOut.ok()) << laidOut.error().message();
  EXPECT_EQ(*laidOut, "a: 1\n");
  EXPECT_FALSE(files::lstat(endingDir).ok());
  EXPECT_NE((*started)->context().Dir, endingDir);
}

}  // namespace
}  // namespace pelg::service
