// A tree read into an arena: the same values as one read outside it, released
// at once with what its parts hold outside the arena (long texts, list
// storage, values set into it later, parts of it set into it again), and a
// part still held elsewhere when the tree goes keeps its memory instead of
// being freed under its holder.

#include "values/value_arena.h"

#include <gtest/gtest.h>

#include <string>

#include "values/json.h"

namespace pelg {
namespace {

// Long texts and names (beyond a string's own buffer), escapes, number text
// with and without a short form, nesting, empty containers and a member named
// twice.
const std::string kDocument =
    R"({"id":7,"a long member name, past sixteen bytes":"a long text value, past sixteen bytes",)"
    R"("esc\"aped":"tab\there \u00e9","n":[1.5,-0,1e400,12345678901234567890123,0.000001],)"
    R"("deep":{"x":[[[]],{}],"y":{"z":null,"t":true}},"id":"again","empty":""})";

Value readInArena(ValueArena& arena, std::string_view text) {
  ValueArena::Filling filling(arena);
  Result<Value> read = ParseJSON(text);
  EXPECT_TRUE(read) << read.error().message();
  return read ? std::move(*read) : Value();
}

TEST(ValueArena, ReadsTheSameTreeAndReleasesItAtOnce) {
  ValueArena arena;
  size_t retired = ValueArena::retiredBytes();
  std::string outside = writeJSON(*ParseJSON(kDocument));
  for (int round = 0; round < 3; ++round) {
    ValueArena::Use use(arena);
    Value tree = readInArena(arena, kDocument);
    EXPECT_EQ(writeJSON(tree), outside);
    // Values set into the tree after it was read are made outside the arena
    // and released as usual with it.
    Object& root = const_cast<Object&>(tree.asObject());
    root.Set("added", Value::string(std::string(40, 'x')));
    root.Set("id", Value::list({Value::string(std::string(20, 'y')), Value::object()}));
    for (int i = 0; i < 20; ++i) root.Set("m" + std::to_string(i), Value::boolean(true));  // past the indexed size
    // Parts of the tree set into it once more are held twice within it.
    root.Set("again", *root.Get("a long member name, past sixteen bytes"));
    root.Set("deep again", *root.Get("deep"));
    // A copy that is released before the tree is no holder.
    Value shortLived = *root.Get("deep");
    shortLived = Value();
    arena.release(tree);
    EXPECT_TRUE(tree.isNull());
  }
  EXPECT_EQ(ValueArena::retiredBytes(), retired);
}

TEST(ValueArena, APartStillHeldElsewhereKeepsItsMemory) {
  ValueArena arena;
  size_t retired = ValueArena::retiredBytes();
  Value kept;
  {
    ValueArena::Use use(arena);
    Value tree = readInArena(arena, kDocument);
    kept = *tree.asObject().Get("deep");
    arena.release(tree);
  }
  EXPECT_GT(ValueArena::retiredBytes(), retired);
  // The arena goes on with fresh memory, and the kept part still reads.
  {
    ValueArena::Use use(arena);
    Value tree = readInArena(arena, R"({"other":["a long text value, past sixteen bytes"]})");
    arena.release(tree);
  }
  EXPECT_EQ(writeJSON(kept), R"({"x":[[[]],{}],"y":{"z":null,"t":true}})");
  kept = Value();
}

TEST(ValueArena, ValuesMadeOutsideAFillingAreNotInTheArena) {
  ValueArena arena;
  Value outside;
  {
    ValueArena::Use use(arena);
    outside = *ParseJSON(R"({"a":["a long text value, past sixteen bytes"]})");
  }
  // Made while no Filling was open: the arena was emptied under nothing.
  EXPECT_EQ(writeJSON(outside), R"({"a":["a long text value, past sixteen bytes"]})");
}

}  // namespace
}  // namespace pelg
