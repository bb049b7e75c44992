#include "mcp/work_admission.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "thread_waits.h"

namespace pelg::mcp {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kAdmissionBound = 64 * kMiB;

/// A call that asks for admission on a thread of its own, and keeps its ticket until destroyed
/// (or ends its work at once, with endAtOnce).
class AdmissionCall {
 public:
  AdmissionCall(WorkAdmission& work, const char* peer, bool light = false, bool endAtOnce = false)
      : thread_([this, &work, peer, light, endAtOnce] {
          ticket_ = work.admit(peer, 300, light, stop_.get_token());
          admitted_ = bool(ticket_);
          refusal_ = ticket_.refusal();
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
  WorkAdmission::Refusal refusal() {
    if (thread_.joinable()) thread_.join();
    return refusal_;
  }
  void giveUp() { stop_.request_stop(); }

 private:
  std::stop_source stop_;
  WorkAdmission::Ticket ticket_;
  bool admitted_ = false;
  WorkAdmission::Refusal refusal_ = WorkAdmission::Refusal::None;
  std::atomic<bool> answered_{false};
  std::thread thread_;
};

/// How many calls that are not light fit beside each other, each holding its floor.
size_t capacity(const WorkAdmission& work) { return size_t((work.bound() - work.lightPart()) / work.floor()); }

/// Calls of as many addresses that fill the bound, each holding its floor (none looks, so none
/// is measured beyond it).
std::vector<WorkAdmission::Ticket> fill(WorkAdmission& work) {
  std::vector<WorkAdmission::Ticket> tickets;
  for (size_t i = 0; i < capacity(work); ++i) {
    tickets.push_back(work.admit("10.9.0." + std::to_string(i), 300, false, {}));
    EXPECT_TRUE(tickets.back());
  }
  return tickets;
}

/// Bytes that the calling thread holds while it lives.
struct Built {
  explicit Built(int64_t bytes) : Block(std::make_unique<char[]>(size_t(bytes))) {}
  std::unique_ptr<char[]> Block;
};

// Many small calls of one address at once are served in turn: beyond the room they wait, none is refused.
TEST(WorkAdmission, ManyCallsOfOneAddressWaitInsteadOfBeingRefused) {
  WorkAdmission work({kAdmissionBound});
  std::vector<WorkAdmission::Ticket> atWork = fill(work);
  ASSERT_EQ(capacity(work), 60u);
  std::vector<std::unique_ptr<AdmissionCall>> waiting;
  for (int i = 0; i < 200; ++i) waiting.push_back(std::make_unique<AdmissionCall>(work, "10.0.0.1", false, true));
  ASSERT_TRUE(test_support::eventually([&] { return work.waiting() == 200; }));
  EXPECT_EQ(work.atWork(), 60u);
  atWork.clear();
  for (auto& call : waiting) EXPECT_TRUE(call->admitted());
  EXPECT_EQ(work.waiting(), 0u);
  EXPECT_EQ(work.atWork(), 0u);
  EXPECT_EQ(work.held(), 0);
}

// A call whose measured work alone holds more than the bound ends (its look gives the reason);
// once the calls at work hold more than the bound between them, the address whose calls hold the
// most gives way, its call that holds the most, whichever call grew.
TEST(WorkAdmission, EndsTheCallsThatHoldTheMostOnceTheirWorkPassesTheBound) {
  WorkAdmission work({kAdmissionBound});
  const int64_t limit = work.bound() - work.lightPart();  // 60 MiB
  {
    WorkAdmission::Ticket alone = work.admit("10.0.0.1", 300, false, {});
    Built within(limit / 2);
    EXPECT_EQ(alone.look(), "");
    EXPECT_GE(alone.most(), limit / 2);
    Built beyond(limit / 2 + 2 * kMiB);
    std::string reason = alone.look();
    EXPECT_EQ(reason.rfind("needs more memory than the server has room for: its work came to hold ", 0), 0u) << reason;
    EXPECT_NE(reason.find(" MiB, more than the 60 MiB that the work of calls may hold at once"), std::string::npos)
        << reason;
    EXPECT_FALSE(alone.gaveWay()) << "it would not fit if carried out again";
  }
  EXPECT_EQ(work.held(), 0) << "given back whole";

  // An address holding 40 MiB, and one that holds 10 MiB and then grows to 25.
  WorkAdmission::Ticket most = work.admit("10.0.0.1", 300, false, {});
  Built built(40 * kMiB);
  ASSERT_EQ(most.look(), "");
  std::promise<std::string> beside, grown;
  std::promise<void> looked;
  std::thread other([&] {
    WorkAdmission::Ticket ticket = work.admit("10.0.0.2", 300, false, {});
    std::optional<Built> first(10 * kMiB);
    beside.set_value(ticket.look());
    Built more(15 * kMiB);
    grown.set_value(ticket.look());
    looked.get_future().wait();
  });
  EXPECT_EQ(beside.get_future().get(), "");
  EXPECT_EQ(grown.get_future().get(), "") << "the address that holds less goes on";
  std::string reason = most.look();
  EXPECT_TRUE(most.gaveWay()) << "alone it fits: it may be carried out again";
  looked.set_value();
  other.join();
  most.release();
  EXPECT_TRUE(most.gaveWay());
  EXPECT_EQ(reason.rfind("needs more memory than the server has room for: its work came to hold 4", 0), 0u) << reason;
  EXPECT_NE(reason.find("and the work of the calls at work 6"), std::string::npos) << reason;
  EXPECT_NE(reason.find("more than the 60 MiB it may hold at once, most of it that of its client's calls; send it "
                        "again later"),
            std::string::npos)
      << reason;
}

// An address's calls begin four at a time, then twice as many after each that ended within its
// floor, and half as many after each ended for room.
TEST(WorkAdmission, AnAddressHasAWindowOfCallsAtWork) {
  WorkAdmission work({kAdmissionBound});
  std::vector<WorkAdmission::Ticket> first;
  for (size_t i = 0; i < WorkAdmission::kFirstWindow; ++i) first.push_back(work.admit("10.0.0.1", 300, false, {}));
  AdmissionCall next(work, "10.0.0.1");
  ASSERT_TRUE(test_support::eventually([&] { return work.waiting() == 1; }));
  EXPECT_TRUE(work.admit("10.0.0.2", 300, false, {})) << "another address's call passes";
  first.front().release();  // within its floor: the window is eight
  EXPECT_TRUE(next.admitted());
  std::vector<WorkAdmission::Ticket> more;
  for (int i = 0; i < 4; ++i) {
    more.push_back(work.admit("10.0.0.1", 300, false, {}));
    EXPECT_TRUE(more.back());
  }
  AdmissionCall beyond(work, "10.0.0.1", false, true);
  ASSERT_TRUE(test_support::eventually([&] { return work.waiting() == 1; })) << "eight at work, a window of eight";
  more.pop_back();
  EXPECT_TRUE(beyond.admitted());

  // A call that has to end for room halves its address's window, to two.
  std::thread([&] {
    WorkAdmission::Ticket large = work.admit("10.0.0.3", 300, false, {});
    Built built(work.bound());
    EXPECT_NE(large.look(), "");
  }).join();
  WorkAdmission::Ticket one = work.admit("10.0.0.3", 300, false, {});
  WorkAdmission::Ticket two = work.admit("10.0.0.3", 300, false, {});
  EXPECT_TRUE(one && two);
  AdmissionCall three(work, "10.0.0.3");
  ASSERT_TRUE(test_support::eventually([&] { return work.waiting() == 1; }));
  one.release();
  EXPECT_TRUE(three.admitted());
}

// A call takes at first the room that its address's calls held of late, measured (at least the
// floor, at most half of the room): an address whose calls are heavy has fewer begun at once, and
// whose turn it is waits for its room, the others behind it.
TEST(WorkAdmission, ACallTakesTheRoomItsAddressesCallsHeldOfLate) {
  WorkAdmission work({kAdmissionBound});
  const int64_t limit = work.bound() - work.lightPart();  // 60 MiB
  std::thread([&] {
    WorkAdmission::Ticket heavy = work.admit("10.0.0.1", 300, false, {});
    Built built(20 * kMiB);
    EXPECT_EQ(heavy.look(), "");
  }).join();
  std::vector<WorkAdmission::Ticket> atWork;
  // Calls of other addresses that leave 16 MiB: its call held 20 and a little more.
  for (int64_t i = 0; i < (limit - 21 * kMiB) / work.floor() + 5; ++i) {
    atWork.push_back(work.admit("10.9.0." + std::to_string(i), 300, false, {}));
    ASSERT_TRUE(atWork.back()) << i;
  }
  AdmissionCall next(work, "10.0.0.1");
  ASSERT_TRUE(test_support::eventually([&] { return work.waiting() == 1; })) << "20 MiB do not fit in the 16 left";
  AdmissionCall behind(work, "10.0.0.2");
  ASSERT_TRUE(test_support::eventually([&] { return work.waiting() == 2; })) << "its turn comes after the first's";
  for (int i = 0; i < 4; ++i) atWork.pop_back();
  EXPECT_FALSE(next.answered());
  EXPECT_FALSE(behind.answered());
  atWork.pop_back();
  EXPECT_TRUE(next.admitted());
  EXPECT_GT(work.held(), limit - work.floor());
  EXPECT_LE(work.held(), limit);
  EXPECT_FALSE(behind.answered());
  atWork.pop_back();
  EXPECT_TRUE(behind.admitted());
}

// Light calls (lists, pings) pass the waiting calls that are not light, in a part of the bound that only they take.
TEST(WorkAdmission, LightCallsPassTheOthersInAPartOfTheirOwn) {
  WorkAdmission work({kAdmissionBound});
  std::vector<WorkAdmission::Ticket> atWork = fill(work);
  AdmissionCall heavy(work, "10.0.0.2");
  ASSERT_TRUE(test_support::eventually([&] { return work.waiting() == 1; }));
  std::vector<WorkAdmission::Ticket> light;
  for (int64_t i = 0; i < work.lightPart() / work.lightFloor(); ++i) {
    light.push_back(work.admit("10.0.0.1", 300, true, {}));
    ASSERT_TRUE(light.back()) << i;
  }
  AdmissionCall lightWaits(work, "10.0.0.3", true);
  ASSERT_TRUE(test_support::eventually([&] { return work.waiting() == 2; }));
  // Room made: the light call comes first.
  atWork.pop_back();
  EXPECT_TRUE(lightWaits.admitted());
  EXPECT_FALSE(heavy.answered());
  light.clear();
  atWork.pop_back();
  EXPECT_TRUE(heavy.admitted());
}

// Waiting calls of the addresses take turns: a call of an address that waits with many does
// not keep another address's waiting behind all of them.
TEST(WorkAdmission, WaitingAddressesTakeTurns) {
  WorkAdmission work({kAdmissionBound});
  std::vector<WorkAdmission::Ticket> atWork = fill(work);
  std::vector<std::unique_ptr<AdmissionCall>> many;
  for (int i = 0; i < 3; ++i) {
    many.push_back(std::make_unique<AdmissionCall>(work, "10.0.0.1"));
    ASSERT_TRUE(test_support::eventually([&] { return work.waiting() == size_t(i + 1); }));
  }
  AdmissionCall other(work, "10.0.0.2");
  ASSERT_TRUE(test_support::eventually([&] { return work.waiting() == 4; }));
  atWork.pop_back();
  EXPECT_TRUE(many[0]->admitted());
  atWork.pop_back();
  EXPECT_TRUE(other.admitted()) << "the other address's turn comes before the first address's second call";
  EXPECT_FALSE(many[1]->answered());
  // One that gives up while it waits is not admitted, and leaves its place.
  many[2]->giveUp();
  EXPECT_EQ(many[2]->refusal(), WorkAdmission::Refusal::GaveUp);
  EXPECT_EQ(work.waiting(), 1u);
  atWork.pop_back();
  EXPECT_TRUE(many[1]->admitted());
}

// What the waiting calls hold is bounded: past it, a call of an address that holds less of the
// waiting room takes the place of the last of the address that holds the most, which is refused;
// a call of that address itself is refused at once. A call waits for a while, not for ever.
TEST(WorkAdmission, BoundsWhatTheWaitingCallsHoldAndHowLongTheyWait) {
  WorkAdmission work({kAdmissionBound, 4 * WorkAdmission::kLeastWaitingBytes});
  std::vector<WorkAdmission::Ticket> atWork = fill(work);
  std::vector<std::unique_ptr<AdmissionCall>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::make_unique<AdmissionCall>(work, "10.0.1.1", false, true));
    ASSERT_TRUE(test_support::eventually([&] { return work.waiting() == size_t(i + 1); }));
  }
  WorkAdmission::Ticket refused = work.admit("10.0.1.1", 300, false, {});
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.refusal(), WorkAdmission::Refusal::Full);
  AdmissionCall other(work, "10.0.0.9", false, true);
  EXPECT_EQ(waiting[3]->refusal(), WorkAdmission::Refusal::Full) << "the last of the address with the most gives way";
  EXPECT_EQ(work.waiting(), 4u);
  EXPECT_FALSE(other.answered());
  atWork.clear();
  EXPECT_TRUE(other.admitted());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(waiting[i]->admitted());

  WorkAdmission brief({kAdmissionBound, 0, 0, std::chrono::milliseconds(1)});
  std::vector<WorkAdmission::Ticket> full = fill(brief);
  WorkAdmission::Ticket waited = brief.admit("10.0.0.1", 300, false, {});
  EXPECT_EQ(waited.refusal(), WorkAdmission::Refusal::WaitedTooLong);
  EXPECT_EQ(brief.waiting(), 0u);
}

// Once closed (the server shuts down), the waiting calls are answered at once, and a later call
// is admitted only when it fits at once.
TEST(WorkAdmission, ClosingAnswersTheWaitingCallsAtOnce) {
  WorkAdmission work({kAdmissionBound});
  std::vector<WorkAdmission::Ticket> atWork = fill(work);
  AdmissionCall first(work, "10.0.0.1");
  AdmissionCall second(work, "10.0.0.2");
  ASSERT_TRUE(test_support::eventually([&] { return work.waiting() == 2; }));
  work.close();
  EXPECT_EQ(first.refusal(), WorkAdmission::Refusal::Closing);
  EXPECT_EQ(second.refusal(), WorkAdmission::Refusal::Closing);
  EXPECT_EQ(work.waiting(), 0u);
  EXPECT_EQ(work.admit("10.0.0.3", 300, false, {}).refusal(), WorkAdmission::Refusal::Closing);
  EXPECT_TRUE(work.admit("10.0.0.3", 300, true, {})) << "a ping that fits is answered";
}

}  // namespace
}  // namespace pelg::mcp
