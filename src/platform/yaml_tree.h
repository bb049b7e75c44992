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
  explicit NestingError(int line) : line(line) {}
  int line;  // the line of the first node too deep
};

/// The index of a node in its document's arena; kNoNode when there is none.
using NodeId = int;
inline constexpr NodeId kNoNode = -1;

struct Node {
  NodeKind kind = NodeKind::Scalar;
  /// An explicit tag was written (the non-specific "!" does not count).
  bool tagged = false;
  /// The tag in short form: "!!str" for "tag:yaml.org,2002:str", any other as
  /// the parser gives it; empty when no tag was written.
  std::string tag;
  /// Scalars only.
  ScalarStyle scalarStyle = ScalarStyle::Plain;
  /// Sequences and mappings only.
  CollectionStyle collectionStyle = CollectionStyle::Block;
  /// The anchor this node defines; empty when none (always empty for an alias).
  std::string anchor;
  /// A scalar's content after unescaping and folding (NUL bytes kept); for an
  /// alias the anchor name it refers to; empty otherwise.
  std::string text;
  /// 1-based line; for a document the line where the document starts.
  int line = 0;
  /// An alias's node: the latest node before it that defined its anchor. It may
  /// be an ancestor of the alias (a cycle), so walks that follow aliases must be bounded.
  NodeId target = kNoNode;
  /// In order; a document has at most one, a mapping alternates key and value.
  std::vector<NodeId> children;
};

/// One document: node 0 is the document node.
class Document {
 public:
  const Node& node(NodeId id) const { return nodes_[static_cast<size_t>(id)]; }
  const Node& root() const { return nodes_.front(); }
  /// The number of nodes of the whole document, the document node included.
  size_t size() const { return nodes_.size(); }
  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  friend class Stream;
  std::vector<Node> nodes_;
};

/// A decoder over a byte buffer that gives one document at a time. The bytes
/// must outlive the stream. Not copyable.
class Stream {
 public:
  explicit Stream(std::string_view bytes, int maxDepth = kMaxDepth);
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
  std::unique_ptr<Parser> parser_;
  std::string_view bytes_;
  int maxDepth_;
  std::optional<Error> failed_;
  bool ended_ = false;
};

/// The short form of a tag ("tag:yaml.org,2002:x" becomes "!!x").
std::string shortTag(std::string_view tag);

/// The number of nodes of the subtree at id (the node included), each node
/// counted once where it stands; aliases count 1 and are not followed.
size_t countNodes(const Document& document, NodeId id);

}  // namespace pelg::yaml
