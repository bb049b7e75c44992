#pragma once
// Requests and answers of the MCP transports in the HTTP library's own types,
// shared by the server's files (through http_connection.h) and its socket-free
// reading (http_bytes.cc), the only files that include this header.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <boost/range/iterator_range.hpp>

#include "mcp/http_checks.h"
#include "mcp/http_routes.h"

namespace pelg::mcp {

namespace http = boost::beast::http;

// As much header as a request may send; beyond it the answer is 431.
inline constexpr uint32_t kHeaderLimit = 1 << 20;
// As many fields as a request may have, its header's and its trailer's
// together; beyond them the answer is 431. Each kept field costs far more than
// its bytes, so the byte limit alone would let one request hold megabytes.
inline constexpr size_t kMostFields = 100;

/// The allocator of a request's fields. The parser keeps each field as one
/// allocation of its element type (texts such as the target are of char, and
/// not counted): the one beyond kMostFields throws length_error, which putBytes
/// reports as header_limit. Copies share the count: it is the request's.
template <class T>
class FieldBudget {
 public:
  using value_type = T;
  FieldBudget() : count_(std::make_shared<size_t>(0)) {}
  FieldBudget(const FieldBudget&) noexcept = default;  // and no move: a moved-from one still counts
  FieldBudget& operator=(const FieldBudget&) noexcept = default;
  template <class U>
  FieldBudget(const FieldBudget<U>& other) noexcept : count_(other.count()) {}

  T* allocate(size_t n) {
    if constexpr (!std::is_same_v<T, char>) {
      if (*count_ >= kMostFields) throw std::length_error("too many header fields");
      ++*count_;
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    if constexpr (!std::is_same_v<T, char>) --*count_;
    std::allocator<T>().deallocate(p, n);
  }
  const std::shared_ptr<size_t>& count() const { return count_; }
  template <class U>
  bool operator==(const FieldBudget<U>& other) const noexcept {
    return count_ == other.count();
  }

 private:
  std::shared_ptr<size_t> count_;
};

/// A request body as it arrives: pieces of memory taken as its bytes come, none
/// of them copied while it grows (a text that doubles would leave its earlier
/// buffers with the allocator, resident for a while beside it), and never more
/// room than one piece beyond the bytes come. A declared length reserves
/// nothing: a request holds what it sent, not what it announced; the last piece
/// is no larger than the declared rest. The connection holds the room in flight
/// before it is taken (room, makeRoom); whole, the body is taken as one text.
class BodyPieces {
 public:
  /// The largest piece: room taken ahead of the bytes is at most this.
  static constexpr size_t kMostPiece = 256 << 10;

  size_t size() const { return size_; }
  /// The bytes of memory the pieces take.
  size_t room() const { return room_; }
  /// The room the pieces would take with room made for more bytes (of a declared
  /// length, no more than its rest: what follows is not the body's).
  size_t roomFor(size_t more) const {
    size_t room = room_;
    while (room < size_ + within(more)) room += nextPiece(room);
    return room;
  }
  /// Takes the room for more bytes now, as roomFor said.
  void makeRoom(size_t more) {
    more = within(more);
    while (room_ < size_ + more) {
      size_t piece = nextPiece(room_);
      pieces_.push_back(Piece{std::make_unique_for_overwrite<char[]>(piece), 0, piece});
      room_ += piece;
    }
  }
  void append(const char* bytes, size_t count) {
    makeRoom(count);
    for (; count > 0; ++filling_) {
      Piece& piece = pieces_[filling_];
      size_t taken = std::min(count, piece.Room - piece.Size);
      std::memcpy(piece.Bytes.get() + piece.Size, bytes, taken);
      piece.Size += taken;
      size_ += taken;
      bytes += taken;
      count -= taken;
      if (piece.Size < piece.Room) break;
    }
  }
  /// The body as one text; the pieces are let go as they are copied.
  std::string take() {
    std::string whole;
    whole.reserve(size_);
    for (Piece& piece : pieces_) {
      whole.append(piece.Bytes.get(), piece.Size);
      piece.Bytes.reset();
    }
    clear();
    return whole;
  }
  void clear() {
    pieces_.clear();
    pieces_.shrink_to_fit();
    size_ = room_ = filling_ = 0;
  }
  /// The length the head declares; 0 when it declares none.
  void declare(uint64_t length) { declared_ = length; }

 private:
  struct Piece {
    std::unique_ptr<char[]> Bytes;
    size_t Size = 0;
    size_t Room = 0;
  };
  size_t within(size_t more) const {
    return declared_ > size_ ? size_t(std::min<uint64_t>(more, declared_ - size_)) : more;
  }
  /// The piece after room taken already: as large as what it follows (from 4 KiB up
  /// to kMostPiece), and no larger than the declared rest.
  size_t nextPiece(size_t after) const {
    size_t piece = std::clamp<size_t>(after, 4 << 10, kMostPiece);
    if (declared_ > after) piece = std::min<uint64_t>(piece, declared_ - after);
    return std::max<size_t>(piece, 1);
  }
  std::vector<Piece> pieces_;
  size_t filling_ = 0;  // the first piece with room left
  size_t size_ = 0;
  size_t room_ = 0;
  uint64_t declared_ = 0;
};

/// The body of a request as BodyPieces.
struct ArrivingBody {
  using value_type = BodyPieces;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& error) {
      error = {};
      body_.declare(length ? *length : 0);
    }
    template <class Buffers>
    size_t put(const Buffers& buffers, boost::beast::error_code& error) {
      error = {};
      size_t taken = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
        boost::asio::const_buffer piece(*it);
        body_.append(static_cast<const char*>(piece.data()), piece.size());
        taken += piece.size();
      }
      return taken;
    }
    void finish(boost::beast::error_code& error) { error = {}; }

   private:
    value_type& body_;
  };
};

/// A request as far as its header, and the same request with its body.
using HeadParser = http::request_parser<http::empty_body, FieldBudget<char>>;
using BodyParser = http::request_parser<ArrivingBody, FieldBudget<char>>;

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

/// The text of a message's head as it goes on the wire.
template <bool isRequest, class Fields>
inline std::string headText(const http::header<isRequest, Fields>& head) {
  std::ostringstream text;
  text << head;
  return text.str();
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

/// The refusal of a head whose body or host cannot be trusted, after which the
/// connection closes (what follows cannot be told from a next request): a
/// Transfer-Encoding other than a final chunked alone (400, or 501 for codings
/// not decoded here), one in HTTP/1.0, or a Host missing from HTTP/1.1 or sent twice.
template <class Parser>
inline std::optional<HTTPReply> framingRefusal(const Parser& parser) {
  const auto& request = parser.get();
  auto refusal = [](int status) {
    HTTPReply reply = plainRefusal(status, status == 501 ? "501 Not Implemented" : "400 Bad Request");
    reply.Close = true;
    return reply;
  };
  size_t hosts = request.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && request.version() >= 11)) return refusal(400);
  std::string codings;
  bool coded = false;
  for (const auto& field : boost::make_iterator_range(request.equal_range(http::field::transfer_encoding))) {
    if (coded) codings += ',';
    codings += field.value();
    coded = true;
  }
  if (!coded) return std::nullopt;
  int status = request.version() < 11 ? 400 : transferCodingStatus(codings);
  if (status == 0 && !parser.chunked()) status = 400;
  if (status != 0) return refusal(status);
  return std::nullopt;
}

inline bool isExpectContinue(const HTTPHead& head) {
  const std::string* expect = head.field("Expect");
  return expect != nullptr && boost::beast::iequals(*expect, "100-continue");
}

inline void prependFields(HTTPReply& reply, const Fields& fields) {
  reply.Fields.insert(reply.Fields.begin(), fields.begin(), fields.end());
}

}  // namespace pelg::mcp
