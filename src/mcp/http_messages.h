#pragma once
// Requests and answers of the MCP transports in the HTTP library's own types,
// shared by the server's connections (http_server.cc) and its socket-free
// reading (http_bytes.cc), the only two files that include this header.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "mcp/http_routes.h"

namespace pelg::mcp {

namespace http = boost::beast::http;

// As much header as a request may send; beyond it the answer is 431.
inline constexpr uint32_t kHeaderLimit = 1 << 20;

/// The parser's put, with two more failures reported as header_limit (answered
/// 431): a field name or value too long for the library's field container (64
/// KiB or more, in the header or in a chunked trailer), which it throws for; and
/// a trailer or chunk line that goes on past kHeaderLimit without ending, which
/// the parser would wait for whole.
template <class Parser, class Buffers>
inline size_t putBytes(Parser& parser, const Buffers& bytes, boost::beast::error_code& error) {
  size_t used = 0;
  try {
    used = parser.put(bytes, error);
  } catch (const std::length_error&) {
    error = http::error::header_limit;
    return 0;
  }
  if (error == http::error::need_more && used == 0 && boost::asio::buffer_size(bytes) >= kHeaderLimit) {
    error = http::error::header_limit;
  }
  return used;
}

template <class Parser>
inline HTTPHead headOf(const Parser& parser) {
  const auto& request = parser.get();
  HTTPHead head;
  head.Method = std::string(request.method_string());
  std::string_view target = request.target();
  // An absolute-form target ("http://host/path") is routed by its path.
  if (size_t scheme = target.find("://"); scheme != std::string_view::npos && !target.starts_with("/")) {
    size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  size_t question = target.find('?');
  head.Path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) head.Query = std::string(target.substr(question + 1));
  for (const auto& field : request) head.Fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
  head.HasBody = parser.chunked() || (parser.content_length() && *parser.content_length() > 0);
  return head;
}

inline http::response<http::string_body> responseOf(HTTPReply reply, unsigned version, bool keepAlive) {
  http::response<http::string_body> response{static_cast<http::status>(reply.Status), version};
  for (auto& [name, value] : reply.Fields) response.set(name, value);
  response.body() = std::move(reply.Body);
  response.keep_alive(keepAlive);
  response.prepare_payload();
  return response;
}

inline HTTPReply plainRefusal(int status, std::string_view text) {
  return HTTPReply{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string(text), true};
}

inline HTTPReply headerTooLarge() { return plainRefusal(431, "431 Request Header Fields Too Large"); }

inline bool isExpectContinue(const HTTPHead& head) {
  const std::string* expect = head.field("Expect");
  return expect != nullptr && boost::beast::iequals(*expect, "100-continue");
}

inline void prependFields(HTTPReply& reply, const Fields& fields) {
  reply.Fields.insert(reply.Fields.begin(), fields.begin(), fields.end());
}

}  // namespace pelg::mcp
