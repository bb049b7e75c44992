// Writing a value at a slash pointer inside the working data.

#include <charconv>
#include <string>

#include "engine/concat.h"
#include "engine/evaluate.h"
#include "values/eval_error.h"
#include "platform/text.h"

namespace pelg {

namespace {

// A list index: ASCII digits only ("01" is 1), as a variable path reads them.
bool listIndex(std::string_view segment, size_t& out) {
  if (!isDigits(segment)) return false;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), n);
  if (ec != std::errc() || end != segment.data() + segment.size()) return false;
  out = static_cast<size_t>(n);
  return static_cast<uint64_t>(out) == n;
}

// The segments of a pointer as pointerSegments gives them ("/" trimmed at both
// ends, then split at "/"; "" is one empty segment), read one at a time.
class Segments {
 public:
  explicit Segments(std::string_view pointer) {
    size_t first = pointer.find_first_not_of('/');
    if (first == std::string_view::npos) {
      trimmed_ = {};
    } else {
      trimmed_ = pointer.substr(first, pointer.find_last_not_of('/') - first + 1);
    }
    end_ = trimmed_.find('/');
  }
  std::string_view current() const { return trimmed_.substr(start_, end_ == npos ? npos : end_ - start_); }
  bool last() const { return end_ == npos; }
  void next() {
    start_ = end_ + 1;
    end_ = trimmed_.find('/', start_);
  }
  /// The pointer up to the current segment, as "/a/b".
  std::string before() const { return start_ == 0 ? std::string() : concat({"/", trimmed_.substr(0, start_ - 1)}); }

 private:
  static constexpr size_t npos = std::string_view::npos;
  std::string_view trimmed_;
  size_t start_ = 0;
  size_t end_ = npos;
};

// The slot of the current segment inside a list; raises when it is no index inside it.
Value& element(List& list, const Segments& at, std::string_view pointer) {
  size_t index = 0;
  std::string_view segment = at.current();
  if (!listIndex(segment, index)) {
    fail(concat({"cannot write ", pointer, ": ", at.before(), " is a list, and ", segment, " is not an index"}));
  }
  if (index >= list.size()) {
    fail(concat({"cannot write ", pointer, ": index ", segment, " is beyond the end of the list ", at.before(), " of ",
                 std::to_string(list.size()), " element(s)"}));
  }
  return list[index];
}

}  // namespace

void setPointer(Object& object, std::string_view pointer, Value value) {
  // The usual pointer, "/name": one segment, a member of the data itself.
  if (pointer.size() > 1 && pointer[0] == '/' && pointer.find('/', 1) == std::string_view::npos) {
    object.Set(pointer.substr(1), std::move(value));
    return;
  }
  // The walk changes nothing before it meets a list: members are only replaced
  // on the way when they are absent, null or scalars, and what is created then
  // holds no list. So a refused write leaves the data as it was.
  Segments at(pointer);
  Object* current = &object;
  Value* list = nullptr;  // set when the walk stands on a list
  for (; !at.last(); at.next()) {
    Value* member = nullptr;
    if (list != nullptr) {
      member = &element(*list->asList(), at, pointer);
    } else {
      std::string_view name = at.current();
      member = current->Get(name);
      if (member == nullptr) {
        current->Set(name, Value::object());
        member = current->Get(name);
      }
    }
    if (member->isList()) {
      list = member;
      continue;
    }
    if (!member->isObject() || !member->asObjectPtr()) *member = Value::object();
    list = nullptr;
    current = member->asObjectPtr().get();
  }
  if (list != nullptr) {
    element(*list->asList(), at, pointer) = std::move(value);
    return;
  }
  current->Set(at.current(), std::move(value));
}

}  // namespace pelg
