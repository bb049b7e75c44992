#pragma once
// A raw HTTP/1.1 client over loopback for the transport tests: it sends bytes
// exactly as written and reads answers as they arrive, so that the tests see
// status lines, fields, framing and event streams as a peer does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelg::mcp::testing {

struct RawResponse {
  int Status = 0;
  std::vector<std::pair<std::string, std::string>> Fields;
  std::string Body;

  /// The first value of the field (any letter case); "" when absent.
  std::string field(std::string_view name) const {
    for (const auto& [key, value] : Fields) {
      if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return value;
      }
    }
    return "";
  }
  bool has(std::string_view name) const {
    for (const auto& [key, value] : Fields) {
      if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0) return true;
    }
    return false;
  }
};

class RawClient {
 public:
  /// A connection to the loopback port; from the source address (an IPv4
  /// loopback literal such as "127.0.0.2") when one is given.
  explicit RawClient(int port, const char* source = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (source != nullptr) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &from.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(size_t(n));
    }
  }

  /// Reads until the received bytes hold the text (or the peer closes, or the time runs out).
  bool readUntil(std::string_view text, std::chrono::milliseconds time = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + time;
    size_t from = 0;  // what was searched already need not be searched again
    while (received_.find(text, from) == std::string::npos) {
      from = received_.size() > text.size() ? received_.size() - text.size() : 0;
      if (!fill(until)) return false;
    }
    return true;
  }
  /// Closes the sending side, as a client that leaves does; what the peer still sends can be read.
  void closeSending() { ::shutdown(fd_, SHUT_WR); }
  /// Whether the peer has been seen closing the connection.
  bool closed() const { return closed_; }
  /// Whether the peer closed the connection within the time (bytes before the close are kept).
  bool closedWithin(std::chrono::milliseconds time) {
    auto until = std::chrono::steady_clock::now() + time;
    while (fill(until)) {
    }
    return closed_;
  }

  /// One whole response: its head, then a body framed by Content-Length, by
  /// chunks, or by the close; nothing when none arrived in time.
  std::optional<RawResponse> response(bool headOnly = false, std::chrono::milliseconds time = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + time;
    size_t end;
    while ((end = received_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(until)) return std::nullopt;
    }
    RawResponse response;
    std::string head = received_.substr(0, end);
    received_.erase(0, end + 4);
    size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    response.Status = std::stoi(statusLine.substr(9, 3));
    while (lineEnd != std::string::npos) {
      size_t next = head.find("\r\n", lineEnd + 2);
      std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        size_t start = line.find_first_not_of(' ', colon + 1);
        response.Fields.emplace_back(line.substr(0, colon), start == std::string::npos ? "" : line.substr(start));
      }
      lineEnd = next;
    }
    if (headOnly || response.Status == 204 || response.Status == 100) return response;
    if (response.has("Content-Length")) {
      size_t length = std::stoul(response.field("Content-Length"));
      while (received_.size() < length) {
        if (!fill(until)) return std::nullopt;
      }
      response.Body = received_.substr(0, length);
      received_.erase(0, length);
    } else if (response.field("Transfer-Encoding") == "chunked") {
      for (;;) {
        size_t sizeEnd;
        while ((sizeEnd = received_.find("\r\n")) == std::string::npos) {
          if (!fill(until)) return std::nullopt;
        }
        size_t size = std::stoul(received_.substr(0, sizeEnd), nullptr, 16);
        while (received_.size() < sizeEnd + 2 + size + 2) {
          if (!fill(until)) return std::nullopt;
        }
        response.Body += received_.substr(sizeEnd + 2, size);
        received_.erase(0, sizeEnd + 2 + size + 2);
        if (size == 0) break;
      }
    } else {
      while (fill(until)) {
      }
      response.Body = std::move(received_);
      received_.clear();
    }
    return response;
  }

  /// What has arrived and not been taken by response().
  const std::string& received() const { return received_; }
  void clear() { received_.clear(); }

 private:
  bool fill(std::chrono::steady_clock::time_point until) {
    if (closed_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) return false;
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    received_.append(buffer, size_t(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

/// A request with Host, the fields given (each "Name: value") and, when there
/// is a body, Content-Length.
inline std::string request(std::string_view method, std::string_view target, std::string_view body,
                           const std::vector<std::string>& fields = {"Content-Type: application/json"}) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool host = false;
  for (const std::string& field : fields) host = host || field.starts_with("Host:");
  if (!host) text += "Host: 127.0.0.1\r\n";
  for (const std::string& field : fields) text += field + "\r\n";
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + std::string(body);
}

/// Opens an HTTP+SSE stream on the client: its session id, once the endpoint
/// event has come, or "" when it did not come.
inline std::string openSSESession(RawClient& client) {
  client.send(request("GET", "/sse", "", {}));
  if (!client.readUntil("sessionId=") || !client.readUntil("\n\n")) return "";
  const std::string& received = client.received();
  return received.substr(received.find("sessionId=") + 10, 32);
}

}  // namespace pelg::mcp::testing
