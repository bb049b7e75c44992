// Raw bytes of one HTTP connection through request parsing, routing, the guard,
// the body limits and the protocol core, as the MCP server over HTTP runs them
// (without sockets). No input may crash, hang or take memory out of proportion;
// every answer is a well-formed status line, and none is a server failure.
// An input with "@@" also runs with each of its first four "@@" grown to 65534
// bytes: short inputs so reach header fields and trailers too long for the
// header container (64 KiB and more), wherever the marker stands. In the same
// run each of the first four "##" becomes 60 small fields, so that short
// inputs reach the bound on the number of fields, in a header or a trailer.
// A 501 (a transfer coding not decoded here) is a refusal, not a failure.
// Every input also runs as bytes that arrive in pieces, each read only when the
// parser needs more, as slow heads and bodies come: cut at each "~~" when there
// is one, else into pieces of a size taken from the input's first byte.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/http_server.h"
#include "support.h"

using namespace pelg;

namespace {

mcp::Server& server() {
  static mcp::Server* built = [] {
    auto* s = new mcp::Server("fuzz", "0.0");
    s->addTool({"echo", "Echo", "Echoes its arguments.", Value(), true,
                [](const mcp::Arguments& arguments) -> Result<Value> { return Value(arguments.shallowCopy()); }});
    s->addTool({"text", "", "A text.", Value(), false,
                [](const mcp::Arguments&) -> Result<Value> { return Value::string("<&>"); }});
    return s;
  }();
  return *built;
}

const mcp::HTTPOptions& options() {
  static const mcp::HTTPOptions built = [] {
    mcp::HTTPOptions o;
    o.SSE = true;
    o.Token = "fuzz-token";
    o.AllowedOrigins = {"https://allowed.example"};
    o.MaxBodyBytes = 4096;
    o.Landing = "landing\n";
    return o;
  }();
  return built;
}

constexpr std::string_view kMarker = "@@";
constexpr size_t kGrown = 65534;
constexpr std::string_view kFieldsMarker = "##";
constexpr int kGrownFields = 60;
constexpr int kMostGrown = 4;

std::string grownOnce(std::string_view input, std::string_view marker, const std::string& growth) {
  std::string out;
  int count = 0;
  for (size_t at; count < kMostGrown && (at = input.find(marker)) != std::string_view::npos; ++count) {
    out.append(input.substr(0, at));
    out.append(growth);
    input.remove_prefix(at + marker.size());
  }
  out.append(input);
  return out;
}

std::string grown(std::string_view input) {
  static const std::string fields = [] {
    std::string text;
    for (int i = 0; i < kGrownFields; ++i) text += "X-F" + std::to_string(i) + ": v\r\n";
    return text;
  }();
  return grownOnce(grownOnce(input, kMarker, std::string(kGrown, 'a')), kFieldsMarker, fields);
}

constexpr std::string_view kPieceMarker = "~~";

std::vector<std::string_view> pieces(std::string_view input) {
  std::vector<std::string_view> out;
  if (input.find(kPieceMarker) != std::string_view::npos) {
    for (size_t at; (at = input.find(kPieceMarker)) != std::string_view::npos;) {
      out.push_back(input.substr(0, at));
      input.remove_prefix(at + kPieceMarker.size());
    }
    out.push_back(input);
    return out;
  }
  size_t size = input.empty() ? 1 : size_t(static_cast<unsigned char>(input[0]) % 31) + 1;
  for (; !input.empty(); input.remove_prefix(std::min(size, input.size()))) out.push_back(input.substr(0, size));
  return out;
}

void checkAnswer(const std::string& answer) {
  for (size_t at = answer.find("HTTP/1."); at != std::string::npos; at = answer.find("HTTP/1.", at + 1)) {
    // A status line starts the output or a line; the same text inside a body
    // (an echoed origin, say) is no answer.
    if (at != 0 && answer[at - 1] != '\n') continue;
    if (answer.compare(at, 9, "HTTP/1.1 ") != 0 && answer.compare(at, 9, "HTTP/1.0 ") != 0) continue;
    if (at + 12 > answer.size()) fuzz::fatal("a status line cut short");
    if (answer[at + 9] == '5' && answer.compare(at + 9, 3, "501") != 0) {
      fuzz::fatal("a server failure: " + answer.substr(at, 40));
    }
  }
}

void check(std::string_view raw) {
  checkAnswer(mcp::respondToBytes(server(), options(), raw));
  checkAnswer(mcp::respondToBytes(server(), options(), pieces(raw)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MemoryBound bound(size);
  std::string_view input = fuzz::text(data, size);
  check(input);
  if (input.find(kMarker) != std::string_view::npos || input.find(kFieldsMarker) != std::string_view::npos) {
    check(grown(input));
  }
  return 0;
}
