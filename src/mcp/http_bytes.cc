// The socket-free reading of one connection's bytes, as the server's
// connections in http_connection.cc would answer them.

#include <deque>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "mcp/http_messages.h"
#include "mcp/http_routes.h"
#include "mcp/http_server.h"
#include "platform/text.h"

namespace pelg::mcp {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

void appendReply(std::string& out, HTTPReply reply, unsigned version, bool headOnly) {
  http::response<http::string_body> response = responseOf(std::move(reply), version, true);
  std::ostringstream text;
  if (headOnly) {
    text << http::response<http::empty_body>{response.base()};
  } else {
    text << response;
  }
  out += text.str();
}

// The bytes of a connection as they arrive: what was read and not yet taken
// by a parser, and the pieces still to come.
class Arriving {
 public:
  explicit Arriving(const std::vector<std::string_view>& pieces) : pieces_(pieces) {}
  bool empty() const { return buffered_.empty() && next_ == pieces_.size(); }
  std::string_view buffered() const { return buffered_; }
  void consume(size_t used) { buffered_.erase(0, used); }
  /// Reads the next piece; false when none is left (the server would wait).
  bool read() {
    if (next_ == pieces_.size()) return false;
    buffered_.append(pieces_[next_++]);
    return true;
  }

 private:
  const std::vector<std::string_view>& pieces_;
  size_t next_ = 0;
  std::string buffered_;
};

// Feeds the bytes to the parser until done reads true, reading a piece when
// the parser needs more; false when it failed, or when it needs more than
// there is (the server would wait for it).
template <class Parser, class Done>
bool feed(Parser& parser, Arriving& raw, error_code& error, Done done) {
  while (!done()) {
    if (raw.buffered().empty() && !raw.read()) return false;
    std::string_view bytes = raw.buffered();
    size_t used = putBytes(parser, asio::buffer(bytes.data(), bytes.size()), error);
    raw.consume(used);
    if (error == http::error::need_more) {
      error = {};
      if (used == 0 && !raw.read()) return false;
    } else if (error) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string respondToBytes(Server& server, const HTTPOptions& options, std::string_view raw) {
  return respondToBytes(server, options, std::vector<std::string_view>{raw});
}

std::string respondToBytes(Server& server, const HTTPOptions& options, const std::vector<std::string_view>& pieces) {
  HTTPRoutes routes(server, options);
  std::string out;
  std::stop_source stop;
  Arriving raw(pieces);
  while (!raw.empty()) {
    HeadParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);
    error_code error;
    if (!feed(parser, raw, error, [&] { return parser.is_header_done(); })) {
      if (error == http::error::header_limit) {
        appendReply(out, headerTooLarge(), 11, false);
      } else if (error) {
        appendReply(out, plainRefusal(400, "400 Bad Request"), 11, false);
      }
      break;  // a header that never ends waits for its time-out
    }
    if (std::optional<HTTPReply> refusal = framingRefusal(parser)) {
      appendReply(out, std::move(*refusal), parser.get().version(), false);
      break;
    }
    HTTPHead head = headOf(parser);
    unsigned version = parser.get().version();
    bool keepAlive = parser.get().keep_alive();
    Step step = routes.begin(head);
    if (step.Kind == Step::Answer) {
      bool close = step.Reply.Close || !parser.is_done() || !keepAlive;
      appendReply(out, std::move(step.Reply), version, head.Method == "HEAD");
      if (close) break;
      continue;
    }
    if (step.Kind == Step::SSEStream) {
      Result<EventStream, HTTPReply> opened = routes.openSession("");
      if (!opened) {
        appendReply(out, std::move(opened).error(), version, false);
      } else {
        EventStream stream = std::move(opened).value();
        out += HTTPRoutes::endpointEvent(stream.SessionID);
        routes.closeStream(stream);
      }
      break;
    }
    auto refuse = [&](HTTPReply reply) {
      prependFields(reply, step.Reply.Fields);
      appendReply(out, std::move(reply), version, false);
    };
    if (parser.content_length() && *parser.content_length() > uint64_t(routes.options().MaxBodyBytes)) {
      refuse(routes.bodyTooLarge());
      break;
    }
    BodyParser bodyParser{std::move(parser)};
    bodyParser.body_limit(uint64_t(routes.options().MaxBodyBytes));
    if (!feed(bodyParser, raw, error, [&] { return bodyParser.is_done(); })) {
      if (error == http::error::body_limit) {
        refuse(routes.bodyTooLarge());
      } else if (error == http::error::header_limit) {
        appendReply(out, headerTooLarge(), version, false);
      } else if (error) {
        refuse(routes.bodyUnreadable(error.message()));
      } else {
        refuse(routes.bodyTooSlow());
      }
      break;
    }
    std::string whole = bodyParser.get().body().take();
    std::string body(trimBlanks(whole));
    if (step.Route == Step::Messages) {
      Posted posted = routes.message(*step.Session, body, stop.get_token());
      HTTPReply reply = routes.accepted();
      prependFields(reply, step.Reply.Fields);
      appendReply(out, std::move(reply), version, false);
      // The stream takes what was queued, and then what waited for room.
      while (std::optional<std::string> event = step.Session->pop()) out += *event;
      for (const std::string& event : posted.Waiting) out += event;
      continue;
    }
    Outcome outcome = routes.streamable(head, body, stop.get_token());
    if (outcome.Listen) {
      routes.listen(body, *outcome.Listen->Queue, stop.get_token());
      while (std::optional<std::string> event = outcome.Listen->Queue->pop()) out += *event;
      routes.closeStream(*outcome.Listen);
      break;
    }
    prependFields(outcome.Reply, step.Reply.Fields);
    bool close = outcome.Reply.Close || !keepAlive;
    appendReply(out, std::move(outcome.Reply), version, false);
    if (close) break;
  }
  return out;
}

}  // namespace pelg::mcp
