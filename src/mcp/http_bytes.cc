// The socket-free reading of one connection's bytes, as the server's
// connections in http_server.cc would answer them.

#include <deque>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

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

// Feeds the bytes to the parser until done reads true; false when it failed,
// or when it needs more than there is (the server would wait for it).
template <class Parser, class Done>
bool feed(Parser& parser, std::string_view& raw, error_code& error, Done done) {
  while (!done()) {
    if (raw.empty()) return false;
    size_t used = putBytes(parser, asio::buffer(raw.data(), raw.size()), error);
    raw.remove_prefix(used);
    if (error == http::error::need_more) {
      error = {};
      if (used == 0) return false;
    } else if (error) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string respondToBytes(Server& server, const HTTPOptions& options, std::string_view raw) {
  HTTPRoutes routes(server, options);
  std::string out;
  std::stop_source stop;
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
      Result<EventStream, HTTPReply> opened = routes.openSession();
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
    std::string body(trimBlanks(bodyParser.get().body()));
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
