#include "mcp/work_admission.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "thread_waits.h"

namespace pelg::mcp {
namespace {

/// A call that asks for admission on a thread of its own, and keeps its ticket until destroyed
/// (or ends its work at once, with endAtOnce).
class AdmissionCall {
 public:
  AdmissionCall(WorkAdmission& work, const char* peer, size_t bytes, bool endAtOnce = false)
      : thread_([this, &work, peer, bytes, endAtOnce] {
          ticket_ = work.admit(peer, bytes, stop_.get_token());
          admitted_ = bool(ticket_);
          if (endAtOnce) ticket_.release();
          answered_ = true;
        }) {}
  ~AdmissionCall() {
    stop_.request_stop();
    if (thread_.joinable()) thread_.join();
  }
  AdmissionCall(const AdmissionCall&) = delete;
  AdmissionCall& operator=(const AdmissionCall&) = delete;
  bool answered() const { return answered_; }
  /// Whether the call was admitted, once it was answered; it stays at work until end.
  bool admitted() {
    if (thread_.joinable()) thread_.join();
    return admitted_;
  }
  void giveUp() { stop_.request_stop(); }

 private:
  std::stop_source stop_;
  WorkAdmission::Ticket ticket_;
  bool admitted_ = false;
  std::atomic<bool> answered_{false};
  std::thread thread_;
};

constexpr int64_t kAdmissionBound = int64_t{64} << 20;
// A large call, two of which fit in the large calls' part (seven eighths), three not.
constexpr size_t kLargeRequest = 54000;

// While the large calls' part is full, a further call of an address that holds half of it waits
// behind the calls of other addresses, and small calls pass them all.
TEST(WorkAdmission, SharesTheBoundAmongAddressesAndKeepsRoomForSmallCalls) {
  WorkAdmission work(kAdmissionBound);
  ASSERT_FALSE(work.shareOf(kLargeRequest).Small);
  ASSERT_TRUE(work.shareOf(1000).Small);
  std::optional<WorkAdmission::Ticket> first = work.admit("10.0.0.1", kLargeRequest, {});
  // Alone, an address may take the whole part.
  WorkAdmission::Ticket second = work.admit("10.0.0.1", kLargeRequest, {});
  ASSERT_TRUE(*first && second);

  AdmissionCall third(work, "10.0.0.1", kLargeRequest);
  ASSERT_TRUE(test_support::eventually([&] { return work.waiting() == 1; }));
  AdmissionCall other(work, "10.0.0.2", kLargeRequest);
  ASSERT_TRUE(test_support::eventually([&] { return work.waiting() == 2; }));
  WorkAdmission::Ticket small = work.admit("10.0.0.1", 1000, {});
  EXPECT_TRUE(small) << "a small call waits for no large one";

  first.reset();
  EXPECT_TRUE(other.admitted()) << "the other address passes the one that holds its share";
  EXPECT_EQ(work.waiting(), 1u);
  EXPECT_FALSE(third.answered());
  third.giveUp();
  EXPECT_FALSE(third.admitted()) << "a call that gives up while it waits is not admitted";
  EXPECT_EQ(work.waiting(), 0u);
  EXPECT_EQ(work.atWork(), 3u);
}

// A few calls of one address wait; the next is refused at once, while another address may still wait.
TEST(WorkAdmission, RefusesCallsBeyondTheWaitingRoom) {
  WorkAdmission work(kAdmissionBound);
  WorkAdmission::Ticket first = work.admit("10.0.0.1", kLargeRequest, {});
  WorkAdmission::Ticket second = work.admit("10.0.0.1", kLargeRequest, {});
  std::vector<std::unique_ptr<AdmissionCall>> waiting;
  for (size_t i = 0; i < WorkAdmission::kMostWaitingPerAddress; ++i) {
    waiting.push_back(std::make_unique<AdmissionCall>(work, "10.0.0.1", kLargeRequest, true));
  }
  ASSERT_TRUE(test_support::eventually([&] { return work.waiting() == WorkAdmission::kMostWaitingPerAddress; }));
  EXPECT_FALSE(work.admit("10.0.0.1", kLargeRequest, {}));
  AdmissionCall other(work, "10.0.0.2", kLargeRequest);
  ASSERT_TRUE(test_support::eventually([&] { return work.waiting() == WorkAdmission::kMostWaitingPerAddress + 1; }));
  // Room made: the waiting calls are admitted in turn, as the ones before them end.
  first.release();
  second.release();
  EXPECT_TRUE(other.admitted());
  for (auto& call : waiting) EXPECT_TRUE(call->admitted());
  EXPECT_EQ(work.waiting(), 0u);
}

// A few addresses that fill the waiting room between them do not keep another out: a call
// of an address that waits with fewer takes the place of the last of the one with the most.
TEST(WorkAdmission, AFullWaitingRoomMakesPlaceForAnAddressThatWaitsWithFewer) {
  WorkAdmission work(kAdmissionBound);
  WorkAdmission::Ticket first = work.admit("10.0.0.1", kLargeRequest, {});
  WorkAdmission::Ticket second = work.admit("10.0.0.1", kLargeRequest, {});
  const char* fillers[] = {"10.0.1.1", "10.0.1.2", "10.0.1.3", "10.0.1.4"};
  std::vector<std::unique_ptr<AdmissionCall>> waiting;
  for (const char* filler : fillers) {
    for (size_t i = 0; i < WorkAdmission::kMostWaitingPerAddress; ++i) {
      waiting.push_back(std::make_unique<AdmissionCall>(work, filler, kLargeRequest, true));
      ASSERT_TRUE(test_support::eventually([&] { return work.waiting() == waiting.size(); }));
    }
  }
  ASSERT_EQ(work.waiting(), WorkAdmission::kMostWaiting);
  // One more of the fillers' is the one refused.
  EXPECT_FALSE(work.admit("10.0.1.1", kLargeRequest, {}));
  AdmissionCall other(work, "10.0.0.9", kLargeRequest);
  // The last call of the first address with the most waiting gives way.
  AdmissionCall& last = *waiting[WorkAdmission::kMostWaitingPerAddress - 1];
  ASSERT_TRUE(test_support::eventually([&] { return last.answered(); }));
  EXPECT_FALSE(last.admitted());
  EXPECT_EQ(work.waiting(), WorkAdmission::kMostWaiting);
  EXPECT_FALSE(other.answered()) << "the other address's call waits in its place";
  first.release();
  second.release();
  EXPECT_TRUE(other.admitted());
}

// A request of any size has a share that can be held, and every call holds at least its floor.
TEST(WorkAdmission, SharesOfRequestsOfAnySize) {
  WorkAdmission work(kAdmissionBound);
  EXPECT_EQ(work.shareOf(0).Bytes, kAdmissionBound / WorkAdmission::kMostAtWork);
  EXPECT_EQ(work.shareOf(size_t(-1)).Bytes, kAdmissionBound - kAdmissionBound / 8);
  EXPECT_TRUE(work.admit("10.0.0.1", size_t(-1), {}));
  WorkAdmission tiny(1);
  EXPECT_TRUE(tiny.admit("10.0.0.1", 100, {}));
}

}  // namespace
}  // namespace pelg::mcp
