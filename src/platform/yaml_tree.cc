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
  yaml_parser_t P;
};

namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// Frees an event's buffers whatever way the loop leaves.
struct EventGuard {
  yaml_event_t Event{};
  ~EventGuard() { yaml_event_delete(&Event); }
};

std::string text(const yaml_char_t* s) {
  return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

int markLine(const yaml_mark_t& mark) { return static_cast<int>(mark.line) + 1; }

// libyaml gives no mark for a reader error (bad encoding), only the offset of
// the offending bytes: the line is one more than the line feeds before it.
int lineAtOffset(std::string_view bytes, size_t offset, yaml_encoding_t encoding) {
  if (offset > bytes.size()) offset = bytes.size();
  int line = 1;
  if (encoding == YAML_UTF16LE_ENCODING || encoding == YAML_UTF16BE_ENCODING) {
    size_t low = encoding == YAML_UTF16LE_ENCODING ? 0 : 1;
    for (size_t i = 0; i + 2 <= offset; i += 2) {
      if (bytes[i + low] == '\n' && bytes[i + 1 - low] == '\0') ++line;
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

Error parserError(const yaml_parser_t& p, std::string_view bytes) {
  std::string problem = p.problem != nullptr ? p.problem : "unknown error";
  switch (p.error) {
    case YAML_MEMORY_ERROR:
      return Error("yaml: out of memory");
    case YAML_READER_ERROR:
      return lineError(lineAtOffset(bytes, p.problem_offset, p.encoding), problem);
    default: {
      // Scanner and parser errors always carry the problem's mark; the context
      // mark is the fallback for a problem reported without one.
      const yaml_mark_t& mark =
          (p.problem_mark.index == 0 && p.problem_mark.line == 0 && p.problem_mark.column == 0 &&
           p.context != nullptr)
              ? p.context_mark
              : p.problem_mark;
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

std::ostream& operator<<(std::ostream& out, const NodeName& n) { return out << n.view(); }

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

Stream::Stream(std::string_view bytes, int maxDepth)
    : parser_(std::make_unique<Parser>()), bytes_(bytes), maxDepth_(maxDepth) {
  static const unsigned char kEmpty[1] = {0};
  if (!yaml_parser_initialize(&parser_->P)) {  // it frees what it took itself
    failed_ = Error("yaml: out of memory");
    parser_.reset();
    return;
  }
  // libyaml insists on a non-null input pointer, also for no bytes.
  const unsigned char* data =
      bytes.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(bytes.data());
  yaml_parser_set_input_string(&parser_->P, data, bytes.size());
}

Stream::~Stream() {
  if (parser_) yaml_parser_delete(&parser_->P);
}

Result<std::optional<Document>> Stream::next() {
  if (failed_) return *failed_;
  if (ended_) return std::optional<Document>();

  Document doc;
  // The document node and the collections not yet closed, each with the
  // children met so far (kept by the document when it closes). The lists of
  // children are reused level by level.
  std::vector<NodeID> open;
  std::vector<std::vector<NodeID>> children;
  std::unordered_map<std::string, NodeID> anchors;
  yaml_parser_t& p = parser_->P;

  auto fail = [&](Error e) -> Result<std::optional<Document>> {
    failed_ = e;
    return e;
  };
  auto openNode = [&](NodeID id) {
    open.push_back(id);
    if (children.size() < open.size()) children.emplace_back();
    children[open.size() - 1].clear();
  };
  auto close = [&] {
    doc.at(open.back()).Children = doc.keepChildren(children[open.size() - 1]);
    open.pop_back();
  };
  // A new node as the next child of the innermost open node; nullptr when it lies too deep.
  auto add = [&](NodeKind kind, const yaml_event_t& ev, const yaml_char_t* anchor) -> Node* {
    if (static_cast<long long>(open.size()) > maxDepth_) return nullptr;
    auto id = static_cast<NodeID>(doc.size());
    if (!open.empty()) children[open.size() - 1].push_back(id);
    Node& n = doc.add();
    n.Kind = kind;
    n.Line = markLine(ev.start_mark);
    if (anchor != nullptr) {
      std::string name = text(anchor);
      anchors[name] = id;  // a redefinition takes over from here on
      n.Anchor = NodeName(doc.keepName(std::move(name)));
    }
    return &n;
  };
  auto setTag = [&](Node& node, const yaml_char_t* tag) {
    if (tag == nullptr) return;
    std::string t = text(tag);
    if (t == "!") return;  // the non-specific tag: nothing was said about the type
    node.Tagged = true;
    node.Tag = NodeName(doc.keepName(shortTag(t)));
  };
  auto tooDeep = [&](const yaml_event_t& ev) {
    int line = markLine(ev.start_mark);
    return fail(Error("yaml: line " + std::to_string(line) + ": the document is nested too deeply",
                      std::make_shared<const NestingError>(line)));
  };

  for (;;) {
    EventGuard g;
    if (!yaml_parser_parse(&p, &g.Event)) return fail(parserError(p, bytes_));
    const yaml_event_t& ev = g.Event;
    switch (ev.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_NO_EVENT:
        break;
      case YAML_STREAM_END_EVENT:
        ended_ = true;
        return std::optional<Document>();
      case YAML_DOCUMENT_START_EVENT:
        add(NodeKind::Document, ev, nullptr);
        openNode(0);
        break;
      case YAML_DOCUMENT_END_EVENT:
        while (!open.empty()) close();
        return std::optional<Document>(std::move(doc));
      case YAML_SCALAR_EVENT: {
        Node* np = add(NodeKind::Scalar, ev, ev.data.scalar.anchor);
        if (np == nullptr) return tooDeep(ev);
        Node& n = *np;
        setTag(n, ev.data.scalar.tag);
        n.ScalarStyle = scalarStyle(ev.data.scalar.style);
        if (ev.data.scalar.value != nullptr) {
          n.Text.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
        }
        break;
      }
      case YAML_SEQUENCE_START_EVENT: {
        auto id = static_cast<NodeID>(doc.size());
        Node* np = add(NodeKind::Sequence, ev, ev.data.sequence_start.anchor);
        if (np == nullptr) return tooDeep(ev);
        Node& n = *np;
        setTag(n, ev.data.sequence_start.tag);
        n.CollectionStyle = ev.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                                ? CollectionStyle::Flow
                                : CollectionStyle::Block;
        openNode(id);
        break;
      }
      case YAML_MAPPING_START_EVENT: {
        auto id = static_cast<NodeID>(doc.size());
        Node* np = add(NodeKind::Mapping, ev, ev.data.mapping_start.anchor);
        if (np == nullptr) return tooDeep(ev);
        Node& n = *np;
        setTag(n, ev.data.mapping_start.tag);
        n.CollectionStyle = ev.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE
                                ? CollectionStyle::Flow
                                : CollectionStyle::Block;
        openNode(id);
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        if (open.size() > 1) close();
        break;
      case YAML_ALIAS_EVENT: {
        std::string name = text(ev.data.alias.anchor);
        auto it = anchors.find(name);
        if (it == anchors.end()) {
          return fail(lineError(markLine(ev.start_mark), "found undefined alias"));
        }
        NodeID target = it->second;
        Node* n = add(NodeKind::Alias, ev, nullptr);
        if (n == nullptr) return tooDeep(ev);
        n->Text = std::move(name);
        n->Target = target;
        doc.hasAliases_ = true;
        break;
      }
    }
  }
}

size_t countNodes(const Document& document, NodeID id) {
  size_t count = 0;
  std::vector<NodeID> pending{id};
  while (!pending.empty()) {
    NodeID at = pending.back();
    pending.pop_back();
    ++count;
    const Node& n = document.node(at);
    pending.insert(pending.end(), n.Children.begin(), n.Children.end());
  }
  return count;
}

}  // namespace pelg::yaml
