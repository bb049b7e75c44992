#include "platform/yaml_tree.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace pelg::yaml {
namespace {

// Every document of the stream, or the first error.
struct Read {
  std::vector<Document> Docs;
  std::string Error;
};

Read readAll(std::string_view bytes, int maxDepth = kMaxDepth) {
  Read out;
  Stream s(bytes, maxDepth);
  for (;;) {
    auto r = s.next();
    if (!r.ok()) {
      out.Error = r.error().message();
      return out;
    }
    if (!r->has_value()) return out;
    out.Docs.push_back(std::move(**r));
  }
}

const Document& only(const Read& r) {
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Docs.size(), 1u);
  return r.Docs.at(0);
}

// The content node of the document.
const Node& content(const Document& d) { return d.node(d.root().Children.at(0)); }

const Node& child(const Document& d, const Node& n, size_t i) { return d.node(n.Children.at(i)); }

TEST(YAMLTree, KindsChildrenAndStyles) {
  Read r = readAll("a: [1, 'x']\nb: {c: \"d\"}\ne:\n  - |\n    lit\n  - >\n    fold\n    ed\n");
  const Document& d = only(r);
  EXPECT_EQ(d.root().Kind, NodeKind::Document);
  ASSERT_EQ(d.root().Children.size(), 1u);
  const Node& m = content(d);
  EXPECT_EQ(m.Kind, NodeKind::Mapping);
  EXPECT_EQ(m.CollectionStyle, CollectionStyle::Block);
  ASSERT_EQ(m.Children.size(), 6u);  // key, value, key, value, key, value

  const Node& a = child(d, m, 0);
  EXPECT_EQ(a.Kind, NodeKind::Scalar);
  EXPECT_EQ(a.Text, "a");
  EXPECT_EQ(a.ScalarStyle, ScalarStyle::Plain);
  const Node& seq = child(d, m, 1);
  EXPECT_EQ(seq.Kind, NodeKind::Sequence);
  EXPECT_EQ(seq.CollectionStyle, CollectionStyle::Flow);
  ASSERT_EQ(seq.Children.size(), 2u);
  EXPECT_EQ(child(d, seq, 0).ScalarStyle, ScalarStyle::Plain);
  EXPECT_EQ(child(d, seq, 1).ScalarStyle, ScalarStyle::SingleQuoted);
  EXPECT_EQ(child(d, seq, 1).Text, "x");

  const Node& inner = child(d, m, 3);
  EXPECT_EQ(inner.Kind, NodeKind::Mapping);
  EXPECT_EQ(inner.CollectionStyle, CollectionStyle::Flow);
  EXPECT_EQ(child(d, inner, 1).ScalarStyle, ScalarStyle::DoubleQuoted);

  const Node& blocks = child(d, m, 5);
  EXPECT_EQ(blocks.CollectionStyle, CollectionStyle::Block);
  EXPECT_EQ(child(d, blocks, 0).ScalarStyle, ScalarStyle::Literal);
  EXPECT_EQ(child(d, blocks, 0).Text, "lit\n");
  EXPECT_EQ(child(d, blocks, 1).ScalarStyle, ScalarStyle::Folded);
  EXPECT_EQ(child(d, blocks, 1).Text, "fold ed\n");
  EXPECT_EQ(countNodes(d, 0), d.size());
}

TEST(YAMLTree, Tags) {
  struct Case {
    const char* YAML;
    bool Tagged;
    const char* Tag;
  };
  const Case cases[] = {
      {"12", false, ""},
      {"!!str 12", true, "!!str"},
      {"!<tag:yaml.org,2002:int> '5'", true, "!!int"},
      {"!custom x", true, "!custom"},
      {"! x", false, ""},  // the non-specific tag says nothing
      {"%TAG !e! tag:example.com,2000:\n---\n!e!thing x", true, "tag:example.com,2000:thing"},
      {"!!map {a: 1}", true, "!!map"},
      {"!!seq [1]", true, "!!seq"},
      {"'quoted'", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.YAML);
    Read r1 = readAll(c.YAML);
    const Document& d = only(r1);
    const Node& n = content(d);
    EXPECT_EQ(n.Tagged, c.Tagged);
    EXPECT_EQ(n.Tag, c.Tag);
  }
  EXPECT_EQ(shortTag("tag:yaml.org,2002:bool"), "!!bool");
  EXPECT_EQ(shortTag("!local"), "!local");
}

TEST(YAMLTree, AnchorsAndAliases) {
  // A redefined anchor: each alias refers to the latest definition before it.
  Read r2 = readAll("- &a 1\n- *a\n- &a [2]\n- *a\n");
  const Document& d = only(r2);
  const Node& seq = content(d);
  ASSERT_EQ(seq.Children.size(), 4u);
  const Node& first = child(d, seq, 0);
  EXPECT_EQ(first.Anchor, "a");
  const Node& alias1 = child(d, seq, 1);
  EXPECT_EQ(alias1.Kind, NodeKind::Alias);
  EXPECT_EQ(alias1.Text, "a");
  EXPECT_EQ(alias1.Anchor, "");
  EXPECT_EQ(alias1.Target, seq.Children[0]);
  EXPECT_EQ(alias1.Line, 2);
  const Node& alias2 = child(d, seq, 3);
  EXPECT_EQ(alias2.Target, seq.Children[2]);
  EXPECT_EQ(d.node(alias2.Target).Kind, NodeKind::Sequence);
  // An alias node counts once and its target is not counted again.
  EXPECT_EQ(countNodes(d, 0), 7u);
  EXPECT_EQ(countNodes(d, seq.Children[2]), 2u);

  // An alias inside its own anchored node refers to that ancestor.
  Read r3 = readAll("&x [*x]");
  const Document& cyc = only(r3);
  const Node& outer = content(cyc);
  EXPECT_EQ(child(cyc, outer, 0).Target, cyc.root().Children[0]);
}

TEST(YAMLTree, UndefinedAliasIsASyntaxError) {
  EXPECT_EQ(readAll("a: 1\nb: *nope\n").Error, "yaml: line 2: found undefined alias");
  // Anchors belong to their document.
  Read r = readAll("&a x\n---\n*a\n");
  EXPECT_EQ(r.Docs.size(), 1u);
  EXPECT_EQ(r.Error, "yaml: line 3: found undefined alias");
}

TEST(YAMLTree, TextKeepsNulBytesAndEscapes) {
  Read r4 = readAll("\"a\\0b\\tc\\u00e9\"");
  const Document& d = only(r4);
  EXPECT_EQ(content(d).Text, std::string("a\0b\tc\xc3\xa9", 7));
}

TEST(YAMLTree, Lines) {
  Read r5 = readAll("# comment\n\nkey: value\nlist:\n  - one\n  -\n    two\n");
  const Document& d = only(r5);
  EXPECT_EQ(d.root().Line, 3);  // the document starts at its first content
  const Node& m = content(d);
  EXPECT_EQ(m.Line, 3);
  EXPECT_EQ(child(d, m, 0).Line, 3);
  EXPECT_EQ(child(d, m, 2).Line, 4);
  const Node& list = child(d, m, 3);
  EXPECT_EQ(child(d, list, 0).Line, 5);
  EXPECT_EQ(child(d, list, 1).Line, 7);
}

TEST(YAMLTree, SeveralDocuments) {
  Read r = readAll("first\n---\nsecond: 2\n...\n--- third\n");
  ASSERT_EQ(r.Error, "");
  ASSERT_EQ(r.Docs.size(), 3u);
  EXPECT_EQ(content(r.Docs[0]).Text, "first");
  EXPECT_EQ(r.Docs[1].root().Line, 2);
  EXPECT_EQ(content(r.Docs[1]).Kind, NodeKind::Mapping);
  EXPECT_EQ(r.Docs[2].root().Line, 5);
  EXPECT_EQ(content(r.Docs[2]).Text, "third");

  // The end of the stream is not an error, and stays the end.
  Stream s("x");
  ASSERT_TRUE(s.next().ok());
  for (int i = 0; i < 2; ++i) {
    auto end = s.next();
    ASSERT_TRUE(end.ok());
    EXPECT_FALSE(end->has_value());
  }
}

TEST(YAMLTree, NoDocument) {
  for (const char* text : {"", "# only a comment\n", "\n\n  \n"}) {
    Read r = readAll(text);
    EXPECT_EQ(r.Error, "") << text;
    EXPECT_TRUE(r.Docs.empty()) << text;
  }
  // An explicit empty document holds one empty plain scalar.
  Read r6 = readAll("---\n");
  const Document& d = only(r6);
  EXPECT_EQ(content(d).Kind, NodeKind::Scalar);
  EXPECT_EQ(content(d).Text, "");
}

TEST(YAMLTree, SyntaxErrors) {
  struct Case {
    const char* YAML;
    const char* Error;
  };
  const Case cases[] = {
      {"a: b: c\n", "yaml: line 1: mapping values are not allowed in this context"},
      {"a: [1, 2\n", "yaml: line 2: did not find expected ',' or ']'"},
      {"a:\n  - b\n c: 1\n", "yaml: line 3: did not find expected key"},
      {"key: 'open\n", "yaml: line 2: found unexpected end of stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readAll(c.YAML).Error, c.Error) << c.YAML;
  }
}

TEST(YAMLTree, ErrorInALaterDocument) {
  Stream s("a: 1\n---\n[\n");
  auto first = s.next();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->has_value());
  auto second = s.next();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "yaml: line 4: did not find expected node content");
  // A failed stream stays failed.
  auto again = s.next();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), second.error().message());
}

TEST(YAMLTree, ReaderErrorsTakeTheLineFromTheOffset) {
  struct Case {
    std::string YAML;
    const char* Error;
  };
  const Case cases[] = {
      {"a: 1\nb: \xff\n", "yaml: line 2: invalid leading UTF-8 octet"},
      {"a: 1\n\nc: \x01\n", "yaml: line 3: control characters are not allowed"},
      {std::string("a: 1\nb: 2\nc: \0\n", 14), "yaml: line 3: control characters are not allowed"},
      {"\xc3", "yaml: line 1: incomplete UTF-8 octet sequence"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readAll(c.YAML).Error, c.Error);
  }
  // UTF-16 input counts its own line feeds.
  std::string utf16 = std::string("\xff\xfe", 2);
  for (char ch : std::string("a: 1\nb: 2\n")) {
    utf16 += ch;
    utf16 += '\0';
  }
  utf16 += std::string("\x00\xd8", 2);  // a lone high surrogate
  EXPECT_EQ(readAll(utf16).Error, "yaml: line 3: incomplete UTF-16 surrogate pair");
}

TEST(YAMLTree, DeepNesting) {
  // Too deep for the default limit: an error, not a crash.
  std::string flow(100000, '[');
  flow += std::string(100000, ']');
  Read r = readAll(flow);
  EXPECT_EQ(r.Error, "yaml: line 1: the document is nested too deeply");
  Stream s(flow);
  auto e = s.next();
  ASSERT_FALSE(e.ok());
  ASSERT_NE(e.error().find<NestingError>(), nullptr);
  EXPECT_EQ(e.error().find<NestingError>()->Line, 1);

  // With the limit raised, the tree is built without recursion, and dropped the same way.
  std::string block;
  for (int i = 0; i < 100000; ++i) block += "- ";
  block += "leaf\n";
  Read deep = readAll(block, 200000);
  const Document& d = only(deep);
  EXPECT_EQ(d.size(), 100002u);
  EXPECT_EQ(countNodes(d, 0), 100002u);

  // The limit counts levels below the document node: the content is level 1.
  std::string at(kMaxDepth - 1, '[');
  at += "x" + std::string(kMaxDepth - 1, ']');
  EXPECT_EQ(readAll(at).Error, "");  // the scalar lies at level kMaxDepth
  std::string over(kMaxDepth, '[');
  over += "x" + std::string(kMaxDepth, ']');
  EXPECT_EQ(readAll(over).Error, "yaml: line 1: the document is nested too deeply");
}

// A document of more nodes than one chunk holds and longer child lists than
// one block of ids: every node and every list of children reads back in place.
TEST(YAMLTree, LargeDocumentsKeepEveryNodeAndChild) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "- {k" + std::to_string(i) + ": v" + std::to_string(i) + "}\n";
  Read r = readAll(text);
  const Document& d = only(r);
  EXPECT_EQ(d.size(), 2u + 3000u * 3u);
  EXPECT_FALSE(d.hasAliases());
  const Node& seq = content(d);
  ASSERT_EQ(seq.Children.size(), 3000u);
  for (size_t i : {size_t{0}, size_t{85}, size_t{341}, size_t{1023}, size_t{2999}}) {
    const Node& map = child(d, seq, i);
    ASSERT_EQ(map.Kind, NodeKind::Mapping);
    ASSERT_EQ(map.Children.size(), 2u);
    EXPECT_EQ(child(d, map, 0).Text, "k" + std::to_string(i));
    EXPECT_EQ(child(d, map, 1).Text, "v" + std::to_string(i));
  }
  EXPECT_THROW(seq.Children.at(3000), std::out_of_range);
  EXPECT_TRUE(child(d, child(d, seq, 0), 0).Children.empty());
  EXPECT_EQ(countNodes(d, 0), d.size());
  EXPECT_TRUE(only(readAll("- &a 1\n- *a\n")).hasAliases());
}

// A large document is read with looks at whether its reading is to end, every so many
// events: once one gives a reason, the stream fails with it.
TEST(YAMLTree, ALookEndsTheReadingOfALargeDocument) {
  std::string list = "[0";
  for (int i = 0; i < 3 * int(Stream::kEventsPerLook); ++i) list += ",0";
  list += "]";
  int looks = 0;
  Stream read(list, kMaxDepth, [&looks] { return ++looks < 2 ? std::string() : std::string("the work is over"); });
  auto document = read.next();
  ASSERT_FALSE(document.ok());
  EXPECT_EQ(document.error().message(), "the work is over");
  EXPECT_EQ(looks, 2);
  EXPECT_FALSE(read.next().ok()) << "it stays failed";

  Stream small("[0, 1]", kMaxDepth, [] { return std::string("the work is over"); });
  auto whole = small.next();
  ASSERT_TRUE(whole.ok()) << "a small document is read before any look";
  EXPECT_TRUE(whole->has_value());
}

}  // namespace
}  // namespace pelg::yaml
