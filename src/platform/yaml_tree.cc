#include "platform/yaml_tree.h"

#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace pelg::yaml {

// A document holds every one of its nodes at once.
static_assert(sizeof(Node) <= 72);

struct Stream::Parser {
  yaml_parser_t State;
};

namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// Frees an event's buffers whatever way the loop leaves.
struct EventGuard {
  yaml_event_t Event{};
  ~EventGuard() { yaml_event_delete(&Event); }
};

std::string text(const yaml_char_t* bytes) {
  return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bytes));
}

int markLine(const yaml_mark_t& mark) { return static_cast<int>(mark.line) + 1; }

// libyaml gives no mark for a reader error (bad encoding), only the offset of
// the offending bytes: the line is one more than the line feeds before it.
int lineAtOffset(std::string_view bytes, size_t offset, yaml_encoding_t encoding) {
  if (offset > bytes.size()) offset = bytes.size();
  int line = 1;
  if (encoding == YAML_UTF16LE_ENCODING || encoding == YAML_UTF16BE_ENCODING) {
    size_t lowByte = encoding == YAML_UTF16LE_ENCODING ? 0 : 1;
    for (size_t i = 0; i + 2 <= offset; i += 2) {
      if (bytes[i + lowByte] == '\n' && bytes[i + 1 - lowByte] == '\0') ++line;
    }
    return line;
  }
  for (size_t i = 0; i < offset; ++i) {
    if (bytes[i] == '\n') ++line;
  }
  return line;
}

Error lineError(int line, std::string_view problem) {
  return Error("yaml: line " + std::to_string(line) + ": " + std::string(problem));
}

Error parserError(const yaml_parser_t& parser, std::string_view bytes) {
  std::string problem = parser.problem != nullptr ? parser.problem : "unknown error";
  switch (parser.error) {
    case YAML_MEMORY_ERROR:
      return Error("yaml: out of memory");
    case YAML_READER_ERROR:
      return lineError(lineAtOffset(bytes, parser.problem_offset, parser.encoding), problem);
    default: {
      // Scanner and parser errors always carry the problem's mark; the context
      // mark is the fallback for a problem reported without one.
      const yaml_mark_t& mark =
          (parser.problem_mark.index == 0 && parser.problem_mark.line == 0 && parser.problem_mark.column == 0 &&
           parser.context != nullptr)
              ? parser.context_mark
              : parser.problem_mark;
      return lineError(markLine(mark), problem);
    }
  }
}

ScalarStyle scalarStyle(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return ScalarStyle::Folded;
    default: return ScalarStyle::Plain;
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const NodeName& name) { return out << name.view(); }

NodeID Children::at(size_t i) const {
  if (i >= size()) throw std::out_of_range("yaml::Children::at");
  return ids_[i];
}

Node& Document::add() {
  if (size_ % kChunk == 0) chunks_.push_back(std::make_unique<Node[]>(kChunk));
  return at(static_cast<NodeID>(size_++));
}

Children Document::keepChildren(const std::vector<NodeID>& ids) {
  if (ids.empty()) return {};
  size_t need = ids.size() + 1;  // the count first
  if (idRoom_ < need) {
    size_t block = std::max<size_t>(1024, need);
    idBlocks_.push_back(std::make_unique_for_overwrite<NodeID[]>(block));
    idNext_ = idBlocks_.back().get();
    idRoom_ = block;
  }
  // A document has fewer nodes than an int counts (NodeID is one), so every count fits.
  idNext_[0] = static_cast<NodeID>(ids.size());
  std::copy(ids.begin(), ids.end(), idNext_ + 1);
  Children kept(idNext_ + 1);
  idNext_ += need;
  idRoom_ -= need;
  return kept;
}

const std::string* Document::keepName(std::string name) {
  names_.push_back(std::make_unique<const std::string>(std::move(name)));
  return names_.back().get();
}

std::string shortTag(std::string_view tag) {
  if (tag.substr(0, kCoreTagPrefix.size()) == kCoreTagPrefix) {
    return "!!" + std::string(tag.substr(kCoreTagPrefix.size()));
  }
  return std::string(tag);
}

Stream::Stream(std::string_view bytes, int maxDepth, Look look)
    : parser_(std::make_unique<Parser>()), bytes_(bytes), maxDepth_(maxDepth), look_(std::move(look)) {
  static const unsigned char kEmpty[1] = {0};
  if (!yaml_parser_initialize(&parser_->State)) {  // it frees what it took itself
    failed_ = Error("yaml: out of memory");
    parser_.reset();
    return;
  }
  // libyaml insists on a non-null input pointer, also for no bytes.
  const unsigned char* data =
      bytes.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(bytes.data());
  yaml_parser_set_input_string(&parser_->State, data, bytes.size());
}

Stream::~Stream() {
  if (parser_) yaml_parser_delete(&parser_->State);
}

// Builds one document from the parser's events. It holds the document node and
// the collections not yet closed, each with the children met so far (kept by
// the document when it closes); the lists of children are reused level by level.
class Stream::DocumentBuilder {
 public:
  explicit DocumentBuilder(int maxDepth) : maxDepth_(maxDepth) {}

  /// Adds what one event within the document says; fails for a node deeper
  /// than maxDepth and for an alias of an anchor not defined before it.
  Status take(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_DOCUMENT_START_EVENT:
        startDocument(event);
        return Status();
      case YAML_SCALAR_EVENT:
        return addScalar(event);
      case YAML_SEQUENCE_START_EVENT: {
        const auto& start = event.data.sequence_start;
        return openCollection(NodeKind::Sequence, event, start.anchor, start.tag,
                              start.style == YAML_FLOW_SEQUENCE_STYLE);
      }
      case YAML_MAPPING_START_EVENT: {
        const auto& start = event.data.mapping_start;
        return openCollection(NodeKind::Mapping, event, start.anchor, start.tag,
                              start.style == YAML_FLOW_MAPPING_STYLE);
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        if (open_.size() > 1) closeNode();
        return Status();
      case YAML_ALIAS_EVENT:
        return addAlias(event);
      default:  // the stream's start, and no event at all
        return Status();
    }
  }

  /// The document, with every node still open closed.
  Document finish() {
    while (!open_.empty()) closeNode();
    return std::move(document_);
  }

 private:
  void startDocument(const yaml_event_t& event) {
    addNode(NodeKind::Document, event, nullptr);
    openNode(0);
  }

  Status addScalar(const yaml_event_t& event) {
    const auto& scalar = event.data.scalar;
    Node* node = addNode(NodeKind::Scalar, event, scalar.anchor);
    if (node == nullptr) return tooDeep(event);
    setTag(*node, scalar.tag);
    node->ScalarStyle = scalarStyle(scalar.style);
    if (scalar.value != nullptr) node->Text.assign(reinterpret_cast<const char*>(scalar.value), scalar.length);
    return Status();
  }

  // A sequence or a mapping, open until its end event.
  Status openCollection(NodeKind kind, const yaml_event_t& event, const yaml_char_t* anchor, const yaml_char_t* tag,
                        bool flow) {
    auto id = static_cast<NodeID>(document_.size());
    Node* node = addNode(kind, event, anchor);
    if (node == nullptr) return tooDeep(event);
    setTag(*node, tag);
    node->CollectionStyle = flow ? CollectionStyle::Flow : CollectionStyle::Block;
    openNode(id);
    return Status();
  }

  Status addAlias(const yaml_event_t& event) {
    std::string name = text(event.data.alias.anchor);
    auto anchor = anchors_.find(name);
    if (anchor == anchors_.end()) return lineError(markLine(event.start_mark), "found undefined alias");
    NodeID target = anchor->second;
    Node* node = addNode(NodeKind::Alias, event, nullptr);
    if (node == nullptr) return tooDeep(event);
    node->Text = std::move(name);
    node->Target = target;
    document_.hasAliases_ = true;
    return Status();
  }

  void openNode(NodeID id) {
    open_.push_back(id);
    if (children_.size() < open_.size()) children_.emplace_back();
    children_[open_.size() - 1].clear();
  }

  void closeNode() {
    document_.at(open_.back()).Children = document_.keepChildren(children_[open_.size() - 1]);
    open_.pop_back();
  }

  // A new node as the next child of the innermost open node; nullptr when it lies too deep.
  Node* addNode(NodeKind kind, const yaml_event_t& event, const yaml_char_t* anchor) {
    if (static_cast<long long>(open_.size()) > maxDepth_) return nullptr;
    auto id = static_cast<NodeID>(document_.size());
    if (!open_.empty()) children_[open_.size() - 1].push_back(id);
    Node& node = document_.add();
    node.Kind = kind;
    node.Line = markLine(event.start_mark);
    if (anchor != nullptr) {
      std::string name = text(anchor);
      anchors_[name] = id;  // a redefinition takes over from here on
      node.Anchor = NodeName(document_.keepName(std::move(name)));
    }
    return &node;
  }

  void setTag(Node& node, const yaml_char_t* tag) {
    if (tag == nullptr) return;
    std::string written = text(tag);
    if (written == "!") return;  // the non-specific tag: nothing was said about the type
    node.Tagged = true;
    node.Tag = NodeName(document_.keepName(shortTag(written)));
  }

  static Error tooDeep(const yaml_event_t& event) {
    int line = markLine(event.start_mark);
    return Error("yaml: line " + std::to_string(line) + ": the document is nested too deeply",
                 std::make_shared<const NestingError>(line));
  }

  int maxDepth_;
  Document document_;
  std::vector<NodeID> open_;
  std::vector<std::vector<NodeID>> children_;
  std::unordered_map<std::string, NodeID> anchors_;
};

Result<std::optional<Document>> Stream::next() {
  if (failed_) return *failed_;
  if (ended_) return std::optional<Document>();
  auto fail = [this](Error error) -> Result<std::optional<Document>> {
    failed_ = error;
    return error;
  };
  DocumentBuilder builder(maxDepth_);
  yaml_parser_t& parser = parser_->State;
  for (;;) {
    EventGuard guard;
    if (!yaml_parser_parse(&parser, &guard.Event)) return fail(parserError(parser, bytes_));
    const yaml_event_t& event = guard.Event;
    if (event.type == YAML_STREAM_END_EVENT) {
      ended_ = true;
      return std::optional<Document>();
    }
    if (event.type == YAML_DOCUMENT_END_EVENT) return std::optional<Document>(builder.finish());
    if (look_ && ++events_ % kEventsPerLook == 0) {
      if (std::string reason = look_(); !reason.empty()) return fail(Error(std::move(reason)));
    }
    if (Status taken = builder.take(event); !taken) return fail(taken.error());
  }
}

size_t countNodes(const Document& document, NodeID id) {
  size_t count = 0;
  std::vector<NodeID> pending{id};
  while (!pending.empty()) {
    NodeID at = pending.back();
    pending.pop_back();
    ++count;
    const Node& node = document.node(at);
    pending.insert(pending.end(), node.Children.begin(), node.Children.end());
  }
  return count;
}

}  // namespace pelg::yaml
