#pragma once
// A YAML node tree read through libyaml's event stream. The tree keeps what
// a strict reader needs to judge a document: whether a tag was written, the
// quoting and block style, anchors (also redefined ones) and aliases as nodes
// of their own. It neither refuses repeated keys nor expands aliases or merge
// keys; that is the readers' work.
//
// Nodes live in one arena per document and refer to each other by index, and
// the tree is built without recursion, so deep input cannot overflow the stack.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace pelg::yaml {

enum class NodeKind : unsigned char { Document, Sequence, Mapping, Scalar, Alias };

enum class ScalarStyle : unsigned char { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

enum class CollectionStyle : unsigned char { Block, Flow };

/// The deepest level below its document node at which a node may lie by default
/// (the document's content is at level 1). libyaml's flow scanner slows down
/// with every open flow level, and no reader accepts deeper documents anyway.
inline constexpr int kMaxDepth = 1000;

/// The detail of the error for a node deeper than the stream's limit.
class NestingError : public ErrorDetail {
 public:
  explicit NestingError(int line) : Line(line) {}
  int Line;  // the line of the first node too deep
};

/// The index of a node in its document's arena; kNoNode when there is none.
using NodeID = int;
inline constexpr NodeID kNoNode = -1;

/// A tag or an anchor of a node, kept once by its document; empty when none.
class NodeName {
 public:
  NodeName() = default;
  explicit NodeName(const std::string* name) : name_(name) {}
  bool empty() const { return name_ == nullptr || name_->empty(); }
  std::string_view view() const { return name_ == nullptr ? std::string_view() : std::string_view(*name_); }
  operator std::string_view() const { return view(); }
  friend bool operator==(const NodeName& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const NodeName& a, const char* b) { return a.view() == std::string_view(b); }
  friend std::ostream& operator<<(std::ostream& out, const NodeName& name);

 private:
  const std::string* name_ = nullptr;
};

/// The children of a node, in order, read in place. The document keeps each
/// list after its count, so a node holds one pointer.
class Children {
 public:
  Children() = default;
  /// ids points just past the count of the ids that follow.
  explicit Children(const NodeID* ids) : ids_(ids) {}
  const NodeID* begin() const { return ids_; }
  const NodeID* end() const { return ids_ + size(); }
  size_t size() const { return ids_ == nullptr ? 0 : static_cast<size_t>(ids_[-1]); }
  bool empty() const { return ids_ == nullptr; }
  NodeID operator[](size_t i) const { return ids_[i]; }
  /// The child at i; throws std::out_of_range beyond the last.
  NodeID at(size_t i) const;

 private:
  const NodeID* ids_ = nullptr;
};

// Every node of a document is held at once, so its size is the reader's
// memory: names and children are held by the document, a node refers to them.
struct Node {
  NodeKind Kind = NodeKind::Scalar;
  /// An explicit tag was written (the non-specific "!" does not count).
  bool Tagged = false;
  /// Scalars only.
  pelg::yaml::ScalarStyle ScalarStyle = pelg::yaml::ScalarStyle::Plain;
  /// Sequences and mappings only.
  pelg::yaml::CollectionStyle CollectionStyle = pelg::yaml::CollectionStyle::Block;
  /// 1-based line; for a document the line where the document starts.
  int Line = 0;
  /// An alias's node: the latest node before it that defined its anchor. It may
  /// be an ancestor of the alias (a cycle), so walks that follow aliases must be bounded.
  NodeID Target = kNoNode;
  /// The tag in short form: "!!str" for "tag:yaml.org,2002:str", any other as
  /// the parser gives it; empty when no tag was written.
  NodeName Tag;
  /// The anchor this node defines; empty when none (always empty for an alias).
  NodeName Anchor;
  /// In order; a document has at most one, a mapping alternates key and value.
  pelg::yaml::Children Children;
  /// A scalar's content after unescaping and folding (NUL bytes kept); for an
  /// alias the anchor name it refers to; empty otherwise.
  std::string Text;
};

/// One document: node 0 is the document node.
class Document {
 public:
  Document() = default;
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const Node& node(NodeID id) const {
    auto i = static_cast<size_t>(id);
    return chunks_[i / kChunk][i % kChunk];
  }
  const Node& root() const { return node(0); }
  /// The number of nodes of the whole document, the document node included.
  size_t size() const { return size_; }
  /// Whether any node is an alias.
  bool hasAliases() const { return hasAliases_; }

 private:
  friend class Stream;
  // Nodes in chunks that never move, so the tree grows without copying itself.
  static constexpr size_t kChunk = 256;
  Node& add();
  Node& at(NodeID id) { return chunks_[static_cast<size_t>(id) / kChunk][static_cast<size_t>(id) % kChunk]; }
  /// Keeps the ids for good and gives them back as a node's children.
  Children keepChildren(const std::vector<NodeID>& ids);
  const std::string* keepName(std::string name);

  std::vector<std::unique_ptr<Node[]>> chunks_;
  size_t size_ = 0;
  std::vector<std::unique_ptr<NodeID[]>> idBlocks_;
  NodeID* idNext_ = nullptr;  // the first free id of the last block
  size_t idRoom_ = 0;         // and how many are free
  std::vector<std::unique_ptr<const std::string>> names_;
  bool hasAliases_ = false;
};

/// A decoder over a byte buffer that gives one document at a time. The bytes
/// must outlive the stream. Not copyable.
class Stream {
 public:
  /// Asked every kEventsPerLook events of the parser, when given, whether reading is to
  /// end: "" while it may go on, else the reason, with which the stream fails (the work
  /// that reads a large document ends at its time, its stop or its memory).
  using Look = std::function<std::string()>;
  static constexpr unsigned kEventsPerLook = 4096;

  explicit Stream(std::string_view bytes, int maxDepth = kMaxDepth, Look look = {});
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  /// The next document; nothing at the end of the stream. A syntax error reads
  /// "yaml: line N: <the parser's description>" (so does an alias of an
  /// undefined anchor). A node deeper than maxDepth fails with "yaml: line N:
  /// the document is nested too deeply" and a NestingError. After an error the
  /// stream stays failed.
  Result<std::optional<Document>> next();

 private:
  struct Parser;
  class DocumentBuilder;  // one document from the parser's events
  std::unique_ptr<Parser> parser_;
  std::string_view bytes_;
  int maxDepth_;
  Look look_;
  unsigned events_ = 0;
  std::optional<Error> failed_;
  bool ended_ = false;
};

/// The short form of a tag ("tag:yaml.org,2002:x" becomes "!!x").
std::string shortTag(std::string_view tag);

/// The number of nodes of the subtree at id (the node included), each node
/// counted once where it stands; aliases count 1 and are not followed.
size_t countNodes(const Document& document, NodeID id);

}  // namespace pelg::yaml
