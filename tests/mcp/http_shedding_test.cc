// Room in flight made by closing what other connections hold: an answer whose client
// reads it is never closed, only those left unread; a request that arrives steadily
// is not closed for, nor starved by, the requests of an address that holds more.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "http_serving.h"
#include "mcp/http_options.h"
#include "mcp/http_server.h"
#include "thread_waits.h"

namespace pelg::mcp {
namespace {

using namespace std::chrono_literals;
using testing::RawClient;
using testing::RawResponse;

using HTTPShedding = testing::ServedHTTP;

// Three addresses leave answers of 6 MiB unread, and a fourth reads its answer of 12 MiB,
// the largest, steadily, as a fifth's request needs room: the unread answers are closed
// for it, and the one being read comes whole. The reader takes a mebibyte a second by the
// server's clock, which only the test moves: past the time after which an answer that
// makes no progress counts as unread.
TEST_F(HTTPShedding, AnAnswerBeingReadIsNotClosedForRoom) {
  HTTPOptions options;
  options.MaxBytesInFlight = 32 << 20;
  options.WriteTimeout = 600s;
  start(options, true);
  std::vector<std::unique_ptr<RawClient>> unread;
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    unread.push_back(std::make_unique<RawClient>(Port, source));
    testing::receiveBuffer(unread.back()->fd(), 4096);
    unread.back()->send(testing::request("POST", "/mcp", testing::callsOf("big", 6)));
    ASSERT_TRUE(unread.back()->readUntil("HTTP/1.1 200", 60s)) << source;
  }
  RawClient reader(Port, "127.0.0.5");
  testing::receiveBuffer(reader.fd(), 256 << 10);
  reader.send(testing::request("POST", "/mcp", testing::callsOf("big", 12)));
  auto started = Clock.now();
  std::atomic<bool> unbounded{false};
  std::optional<testing::PacedAnswer> read;
  std::jthread reading([&] {
    read = testing::readPaced(reader.fd(), [&](size_t done) -> size_t {
      if (unbounded) return 65536;
      auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(Clock.now() - started).count() / 1000.0;
      size_t allowed = size_t((0.5 + seconds) * (1 << 20));
      return allowed > done ? allowed - done : 0;
    });
  });
  // On every way out the reader reads the rest, then ends.
  struct ReadOnExit {
    std::atomic<bool>& Unbounded;
    ~ReadOnExit() { Unbounded = true; }
  } readOnExit{unbounded};
  // All four answers are being written (each held in flight from while it is built).
  ASSERT_TRUE(test_support::eventually([&] { return HTTP->bytesInFlight() >= (29 << 20); }));
  // By the server's clock the reader goes on reading; the others take nothing.
  Clock.advance(kUnreadAfter + 1s);
  EXPECT_TRUE(test_support::eventually([&] { return HTTP->unreadAnswers() == 3; }))
      << "the answer being read is not unread, the others are";

  RawClient caller(Port, "127.0.0.6");
  std::string large =
      R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" + std::string(4000000, 'p') + "\"}}";
  caller.send(testing::request("POST", "/mcp", large));
  std::optional<RawResponse> answer = caller.response(false, 60s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 200) << answer->Body.substr(0, 200);
  EXPECT_TRUE(test_support::eventually([&] { return HTTP->unreadAnswers() < 3; })) << "an unread answer was closed";

  unbounded = true;
  reading.join();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Status, 200);
  EXPECT_TRUE(read->Whole) << read->Read << " of an answer of " << read->Length << " bytes";
}

// One address keeps many unfinished bodies open, each refilling the room of those closed
// for others, while another, within its share of the bound, sends a body of its own: it
// is answered, not refused for room.
TEST_F(HTTPShedding, AnUploadBesideAnAddressThatKeepsBodiesOpenIsServed) {
  HTTPOptions options;
  options.MaxBytesInFlight = 4 << 20;
  options.ReadTimeout = 120s;
  options.HeaderTimeout = 120s;
  start(options);
  // Each declares a mebibyte and sends half of it at once; one that is closed is opened again.
  std::string held = "POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 1048576\r\n\r\n" +
                     std::string(512 << 10, ' ');
  std::atomic<bool> done{false};
  std::vector<std::jthread> holders;
  // On every way out the holders stop, then end.
  struct DoneOnExit {
    std::atomic<bool>& Done;
    ~DoneOnExit() { Done = true; }
  } doneOnExit{done};
  for (int i = 0; i < 24; ++i) {
    holders.emplace_back([&] {
      while (!done) {
        RawClient holder(Port, "127.0.0.2");
        holder.send(held);
        while (!done && !holder.closedWithin(20ms)) {
        }
      }
    });
  }
  ASSERT_TRUE(test_support::eventually([&] { return HTTP->bytesInFlight() >= (3 << 20); }));
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" + std::string(1500000, 'p') + "\"}}";
  RawClient upload(Port, "127.0.0.3");
  upload.send(testing::request("POST", "/mcp", body));
  std::optional<RawResponse> answer = upload.response(false, 60s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 200) << answer->Body;
}

}  // namespace
}  // namespace pelg::mcp
