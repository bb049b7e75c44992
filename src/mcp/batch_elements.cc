#include "mcp/batch_elements.h"

#include "values/json.h"
#include "platform/utf8.h"

namespace pelg::mcp {

namespace {

// The white space JSON allows between tokens.
bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/// Walks the elements of an array's text. An element runs to the first "," or "]"
/// outside strings at its own level; whether it is valid JSON is for its reader to say.
class ElementWalk {
 public:
  explicit ElementWalk(std::string_view text) : text_(text) {
    skipSpace();
    if (pos_ == text_.size() || text_[pos_] != '[') {
      broken_ = true;
      return;
    }
    ++pos_;
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      end();
    }
  }

  /// The next element's text; false once the array has ended, or where it breaks off.
  bool next(std::string_view& element) {
    if (ended_ || broken_) return false;
    size_t start = pos_;
    // The array itself is one level of what ParseJSON reads.
    int depth = 0;
    for (; pos_ < text_.size(); ++pos_) {
      char c = text_[pos_];
      if (c == '"') {
        if (!skipString()) return breakOff();
      } else if (c == '[' || c == '{') {
        if (++depth >= kMaxJSONDepth) return breakOff();
      } else if (c == ']' || c == '}') {
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        break;
      }
    }
    if (pos_ == text_.size() || text_[pos_] == '}') return breakOff();
    element = trimmed(text_.substr(start, pos_ - start));
    if (text_[pos_++] == ']') end();
    return true;
  }

  /// Whether the array ended as it should, with nothing after it.
  bool whole() const { return ended_ && !broken_; }

 private:
  void skipSpace() {
    while (pos_ < text_.size() && isJSONSpace(text_[pos_])) ++pos_;
  }

  static std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isJSONSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isJSONSpace(text.back())) text.remove_suffix(1);
    return text;
  }

  // At a string's opening quote; leaves pos_ at its closing quote.
  bool skipString() {
    for (++pos_; pos_ < text_.size(); ++pos_) {
      if (text_[pos_] == '\\') {
        ++pos_;
      } else if (text_[pos_] == '"') {
        return true;
      }
    }
    return false;
  }

  void end() {
    ended_ = true;
    skipSpace();
    if (pos_ != text_.size()) broken_ = true;
  }

  bool breakOff() {
    broken_ = true;
    return false;
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool ended_ = false;
  bool broken_ = false;
};

}  // namespace

std::optional<size_t> batchElementCount(std::string_view text) {
  // JSON text is UTF-8: a string with other bytes would be echoed (an id) or
  // passed on as they are, and the answer would be no valid JSON either.
  if (!utf8::valid(text)) return std::nullopt;
  ElementWalk walk(text);
  size_t count = 0;
  std::string_view element;
  while (walk.next(element)) {
    if (!ParseJSON(element).ok()) return std::nullopt;
    ++count;
  }
  if (!walk.whole()) return std::nullopt;
  return count;
}

void eachBatchElement(std::string_view text, const std::function<bool(std::string_view element)>& each) {
  ElementWalk walk(text);
  std::string_view element;
  while (walk.next(element)) {
    if (!each(element)) return;
  }
}

}  // namespace pelg::mcp
