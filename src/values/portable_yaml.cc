#include "values/portable_yaml.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "values/evaluation_budget.h"
#include "values/yaml_scalars.h"
#include "values/json.h"
#include "values/number_text.h"
#include "platform/quote.h"
#include "platform/yaml_tree.h"

namespace pelg {

namespace {

using yaml::NodeID;
using yaml::NodeKind;

std::string at(int line) { return "line " + std::to_string(line) + ": "; }

Error expandsTooMuch(int line) { return Error(at(line) + "the aliases of the document expand too much"); }

Error tooDeep(int line) { return Error(at(line) + "the document is nested too deeply"); }

// A tree that could not be built: its syntax error unchanged, a refused depth in the reader's words.
Error treeError(const Error& e) {
  if (const auto* deep = e.find<yaml::NestingError>()) return tooDeep(deep->Line);
  return e;
}

// The state of one read: the problems found so far and what the document may still cost.
class YAMLReader {
 public:
  YAMLReader(const yaml::Document& doc, int64_t budget, int64_t textBudget, std::vector<Problem>& problems)
      : doc_(doc), budget_(budget), textBudget_(textBudget), problems_(problems) {
    if (doc.hasAliases()) scalars_.resize(doc.size());
  }

  Result<Value> value(NodeID start);

 private:
  // What a scalar node reads as, worked out at its first visit; later visits
  // (through aliases) share the value and report the same problems again.
  struct Scalar {
    bool Done = false;
    bool Disagree = false;
    bool NameIsText = false;  // keyText is the node's own text
    pelg::Value Value;
    std::string Name;  // keyText of the value, unless nameIsText
  };

  const yaml::Node& node(NodeID id) const { return doc_.node(id); }
  Status problem(int line, const std::string& message);
  Status spend(int line, size_t bytes);
  Result<const Scalar*> scalar(NodeID id);
  Status work(NodeID id, Scalar& s) const;
  Result<std::string> key(NodeID id, const Object& members);

  const yaml::Document& doc_;
  // The work's bound is looked at every so many visits.
  static constexpr uint64_t kVisitsPerLook = 4096;
  int64_t budget_;      // node visits still allowed
  uint64_t visits_ = 0;
  int64_t textBudget_;  // bytes of problem text and member names still allowed
  std::vector<Problem>& problems_;
  std::vector<Scalar> scalars_;  // by node, kept only when aliases can visit a node again
  Scalar scratch_;               // else the one scalar being read
};

// Problems and member names are the two things an alias can multiply beyond
// the node count; they are bounded by the size of the input.
Status YAMLReader::spend(int line, size_t bytes) {
  textBudget_ -= static_cast<int64_t>(bytes);
  if (textBudget_ < 0) return expandsTooMuch(line);
  return {};
}

Status YAMLReader::problem(int line, const std::string& message) {
  std::string text = at(line) + message;
  size_t size = text.size();
  problems_.push_back(Problem{std::string(kYAMLNotPortable), std::move(text), ""});
  return spend(line, size);
}

// What the scalar reads as; its problems are the caller's. An error ends the
// read, so only successful readings are kept.
Status YAMLReader::work(NodeID id, Scalar& s) const {
  const yaml::Node& n = node(id);
  auto text = [&] {
    s.Value = Value::string(n.Text);
    s.NameIsText = true;
  };
  if (n.ScalarStyle != yaml::ScalarStyle::Plain) {
    text();
    return {};
  }
  if (n.Tagged && n.Tag == "!!str") {
    s.Disagree = !sameReading(readCore(n.Text), readOld(n.Text));
    text();
    return {};
  }
  PlainScalar plain;
  Status read = readPlainScalar(n.Text, plain);
  s.Disagree = plain.Disagree;
  if (!read) return Error(at(n.Line) + read.error().message());
  s.Value = std::move(plain.Value);
  s.Name = std::move(plain.Name);
  s.NameIsText = plain.NameIsText;
  return {};
}

Result<const YAMLReader::Scalar*> YAMLReader::scalar(NodeID id) {
  const yaml::Node& n = node(id);
  if (n.Tagged) {
    if (Status st = problem(n.Line, "tags are not allowed in a ruleset"); !st) return st.error();
  }
  Scalar* memo = scalars_.empty() ? nullptr : &scalars_[static_cast<size_t>(id)];
  if (memo == nullptr) {
    scratch_ = Scalar();
    memo = &scratch_;
  }
  Scalar& s = *memo;
  Status worked = s.Done ? Status() : work(id, s);
  s.Done = true;
  if (s.Disagree) {
    Status st = problem(n.Line, "quote '" + n.Text + "'; YAML parsers disagree about unquoted " + n.Text);
    if (!st) return st.error();
  }
  if (!worked) return worked.error();
  return &s;
}

// The member name of one key node, with the key's own problems.
Result<std::string> YAMLReader::key(NodeID id, const Object& members) {
  const yaml::Node& n = node(id);
  if (n.Kind != NodeKind::Scalar) return Error(at(n.Line) + "a key must be a scalar");
  if (!n.Anchor.empty()) {
    if (Status st = problem(n.Line, "anchors are not allowed in a ruleset"); !st) return st.error();
  }
  auto s = scalar(id);
  if (!s) return s.error();
  if (n.Text == "<<" && n.ScalarStyle == yaml::ScalarStyle::Plain) {
    if (Status st = problem(n.Line, "merge keys (<<) are not allowed in a ruleset"); !st) return st.error();
  }
  const std::string& name = (*s)->NameIsText ? n.Text : (*s)->Name;
  if (members.has(name)) {
    if (Status st = problem(n.Line, "the key " + quote(n.Text) + " is repeated"); !st) return st.error();
  }
  // An Object keeps a member name twice (its order and its map).
  if (Status st = spend(n.Line, 2 * name.size()); !st) return st.error();
  return name;
}

// value of every node below start, without recursion: each open sequence,
// mapping or document is a frame, and a finished value goes to the frame below.
Result<Value> YAMLReader::value(NodeID start) {
  struct Frame {
    NodeID Node;
    int Depth;
    size_t Next;      // the next child to visit
    Value Container;  // the list or Object being filled; a document's value
    std::string Name;  // a mapping's member whose value is being converted
  };
  std::vector<Frame> stack;
  std::optional<Value> produced;

  // One visit: a scalar (or an alias of one) produces its value, a collection opens a frame.
  auto enter = [&](NodeID id, int depth) -> Status {
    for (;;) {
      const yaml::Node& n = node(id);
      if (--budget_ < 0) return expandsTooMuch(n.Line);
      if (++visits_ % kVisitsPerLook == 0) {
        if (std::string reason = workStopped(); !reason.empty()) return Error(std::move(reason));
      }
      if (depth > yaml::kMaxDepth) return tooDeep(n.Line);
      if (!n.Anchor.empty()) {
        if (Status st = problem(n.Line, "anchors are not allowed in a ruleset"); !st) return st;
      }
      if (n.Kind != NodeKind::Scalar && n.Kind != NodeKind::Alias && n.Tagged) {
        if (Status st = problem(n.Line, "tags are not allowed in a ruleset"); !st) return st;
      }
      switch (n.Kind) {
        case NodeKind::Document:
          if (n.Children.size() != 1) {
            produced = Value();
          } else {
            stack.push_back(Frame{id, depth, 0, Value(), {}});
          }
          return {};
        case NodeKind::Sequence: {
          List items;
          items.reserve(n.Children.size());
          stack.push_back(Frame{id, depth, 0, Value::list(std::move(items)), {}});
          return {};
        }
        case NodeKind::Mapping: {
          ObjectPtr members = Object::make();
          members->reserve(n.Children.size() / 2);
          stack.push_back(Frame{id, depth, 0, Value(std::move(members)), {}});
          return {};
        }
        case NodeKind::Scalar: {
          auto s = scalar(id);
          if (!s) return s.error();
          produced = (*s)->Value;
          return {};
        }
        case NodeKind::Alias:
          if (n.Target < 0 || static_cast<size_t>(n.Target) >= doc_.size()) break;
          if (Status st = problem(n.Line, "aliases are not allowed in a ruleset"); !st) return st;
          // The target is converted anew at this point, one level further down.
          id = n.Target;
          ++depth;
          continue;
      }
      return Error(at(n.Line) + "unsupported YAML node");
    }
  };

  if (Status st = enter(start, 0); !st) return st.error();
  for (;;) {
    if (produced) {
      Value v = std::move(*produced);
      produced.reset();
      if (stack.empty()) return v;
      Frame& f = stack.back();
      switch (node(f.Node).Kind) {
        case NodeKind::Sequence:
          f.Container.asList()->push_back(std::move(v));
          break;
        case NodeKind::Mapping:
          f.Container.asObjectPtr()->Set(f.Name, std::move(v));
          break;
        default:
          f.Container = std::move(v);
          break;
      }
      continue;
    }
    Frame& f = stack.back();
    const yaml::Node& n = node(f.Node);
    size_t step = n.Kind == NodeKind::Mapping ? 2 : 1;
    if (f.Next + step > n.Children.size()) {
      produced = std::move(f.Container);
      stack.pop_back();
      continue;
    }
    int depth = f.Depth + 1;
    NodeID child = n.Children[f.Next + step - 1];
    if (n.Kind == NodeKind::Mapping) {
      auto name = key(n.Children[f.Next], f.Container.asObject());
      if (!name) return name.error();
      f.Name = std::move(*name);
    }
    f.Next += step;
    // enter may open a frame, so f is not used after it.
    if (Status st = enter(child, depth); !st) return st.error();
  }
}

std::atomic<YAMLReadHook>& yamlReadHook() {
  static std::atomic<YAMLReadHook> hook{nullptr};
  return hook;
}

}  // namespace

ScopedSeam<YAMLReadHook> setYAMLReadHookForTests(YAMLReadHook hook) {
  return {[](YAMLReadHook next) { return yamlReadHook().exchange(next); }, hook};
}

Status readPlainScalar(const std::string& text, PlainScalar& s) {
  Reading core = readCore(text);
  s.Disagree = !sameReading(core, readOld(text));
  switch (core.Kind) {
    case ReadingKind::Null:
      s.Name = "null";
      return {};
    case ReadingKind::Bool:
      s.Value = Value::boolean(core.Boolean);
      s.Name = core.Boolean ? "true" : "false";
      return {};
    case ReadingKind::Float:
      if (std::isinf(core.Number)) return Error("the number " + text + " is out of range");
      s.Value = Value::floatNumberText(formatFloat(core.Number));
      s.Name = floatText(core.Number);
      return {};
    case ReadingKind::Int: {
      // The digits of an integer are JSON number text as they are.
      std::string digits = core.Integer.get_str(10);
      s.Value = Value::numberText(digits);
      s.Name = std::move(digits);
      return {};
    }
    case ReadingKind::Error:
      return Error(text + ": " + core.Text);
    default:
      s.Value = Value::string(text);
      s.NameIsText = true;
      return {};
  }
}

Result<Document> parseYAML(std::string_view bytes) {
  if (YAMLReadHook hook = yamlReadHook().load()) hook(bytes);
  std::vector<Problem> problems;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    problems.push_back(Problem{std::string(kYAMLNotPortable), "the file starts with a byte order mark", ""});
    bytes.remove_prefix(3);
  }
  // The tree and the value of a large document are built within the work's bound: its
  // time, its stop and what it may hold.
  yaml::Stream stream(bytes, yaml::kMaxDepth, [] { return workStopped(); });
  auto first = stream.next();
  if (!first) return treeError(first.error());
  if (!first->has_value()) return Document{Value(), std::move(problems)};
  // Only the second document is parsed: enough to know that there is more than one.
  auto second = stream.next();
  if (!second) return treeError(second.error());
  if (second->has_value()) {
    problems.push_back(Problem{std::string(kYAMLNotPortable),
                               at((*second)->root().Line) + "one document per file", ""});
  }
  const yaml::Document& doc = **first;
  // aliasBudget: ten visits per node plus a thousand.
  int64_t budget = 10 * static_cast<int64_t>(yaml::countNodes(doc, 0)) + 1000;
  int64_t textBudget = 64 * static_cast<int64_t>(bytes.size()) + (int64_t{1} << 20);
  YAMLReader reader(doc, budget, textBudget, problems);
  auto value = reader.value(0);
  if (!value) return value.error();
  return Document{std::move(*value), std::move(problems)};
}

}  // namespace pelg
