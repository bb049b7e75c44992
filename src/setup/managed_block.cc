/*
 * Builds a file's new text with its managed block replaced or added. The existing text is taken
 * with LF line ends, and the markers are counted to choose between appending and replacing. CR LF
 * ends are restored at the end when the existing text had any.
 */
#include "setup/managed_block.h"

#include "platform/text.h"

namespace pelg::setup {

namespace {

size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

bool blank(std::string_view text) { return trimBlanks(text).empty(); }

// Turns each LF into CR LF; the reserve allows about one extra CR per 32 bytes.
std::string crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

Result<std::string> upsertBlock(std::string_view existing, std::string_view title, std::string_view body) {
  body = trimTrailing(body, "\r\n");
  std::string block = std::string(blockBegin) + "\n" + std::string(body) + "\n" + std::string(blockEnd) + "\n";

  // Judged before the line ends are made LF, which would hide the CR LF.
  bool windows = existing.find("\r\n") != std::string_view::npos;
  std::string text = withLFLineEnds(existing);
  size_t begins = count(text, blockBegin);
  size_t ends = count(text, blockEnd);

  std::string result;
  if (begins == 0 && ends == 0) {
    if (blank(text)) {
      result = "# " + std::string(title) + "\n\n" + block;
    } else {
      // One empty line between the user's text and the block.
      result = text;
      // The text is not blank here, so result is never empty when back() is read.
      if (result.back() != '\n') result += '\n';
      result += "\n" + block;
    }
  } else {
    size_t begin = text.find(blockBegin);
    size_t end = text.find(blockEnd);
    if (begins != 1 || ends != 1 || end < begin) return Error(std::string(markerProblem));
    // The new block brings its own line break.
    size_t after = end + blockEnd.size();
    // One line break after the old end marker is dropped, since the block ends with its own.
    if (after < text.size() && text[after] == '\n') ++after;
    result = text.substr(0, begin) + block + text.substr(after);
  }
  return windows ? crlf(result) : result;
}

}  // namespace pelg::setup
