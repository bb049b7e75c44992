// What a const Object or Value hands out: its nested Objects and lists for
// reading only, all the way down. The probes are concepts over the type an
// Object or Value is reached as, so that a change the compiler refuses reads
// as false instead of failing the build.

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <utility>

#include "values/json.h"
#include "values/value.h"

namespace pelg {
namespace {

// Changes to a part of an Object reached as O, through the member's value.
template <class O>
concept SetsThroughInnerObject = requires(O& o) { o.Get("inner")->asObjectPtr()->Set("k", Value()); };
template <class O>
concept GrowsThroughInnerList = requires(O& o) { o.Get("list")->asList()->push_back(Value()); };
template <class O>
concept ChangesAnElementOfInnerList = requires(O& o) { (*o.Get("list")->asList())[0] = Value(); };
template <class O>
concept SetsTwoLevelsDown = requires(O& o) { o.Get("inner")->asObjectPtr()->Get("deeper")->asObjectPtr()->Set("k", Value()); };
template <class O>
concept SetsThroughACopysInnerObject = requires(O& o) { o.copy()->Get("inner")->asObjectPtr()->Set("k", Value()); };
// Changes to a part of a Value reached as V, and the sharing of its parts.
template <class V>
concept ChangesItsObject = requires(V& v) { v.asObjectPtr()->Set("k", Value()); };
template <class V>
concept ChangesItsList = requires(V& v) { v.asList()->clear(); };
template <class V>
concept ChangesThroughACopyOfItsObject = requires(V& v) { v.asObject().copy()->Get("inner")->asObjectPtr()->Set("k", Value()); };
template <class V>
concept ChangesASharedObject = requires(V& v) { v.sharedObject()->Set("k", Value()); };
template <class V>
concept ChangesASharedList = requires(V& v) { v.sharedList()->clear(); };

static_assert(!SetsThroughInnerObject<const Object>);
static_assert(!GrowsThroughInnerList<const Object>);
static_assert(!ChangesAnElementOfInnerList<const Object>);
static_assert(!SetsTwoLevelsDown<const Object>);
static_assert(!SetsThroughACopysInnerObject<const Object>);
static_assert(!ChangesItsObject<const Value>);
static_assert(!ChangesThroughACopyOfItsObject<const Value>);
static_assert(!ChangesItsList<const Value>);
static_assert(!ChangesASharedObject<Value>);
static_assert(!ChangesASharedList<Value>);
// The mutable path still changes them.
static_assert(SetsThroughInnerObject<Object>);
static_assert(GrowsThroughInnerList<Object>);
static_assert(ChangesAnElementOfInnerList<Object>);
static_assert(SetsTwoLevelsDown<Object>);
static_assert(SetsThroughACopysInnerObject<Object>);
static_assert(ChangesItsObject<Value>);
static_assert(ChangesItsList<Value>);

// Reading through a const Value touches no count of owners: it is the read
// path of the engine and the writers.
static_assert(std::is_same_v<decltype(std::declval<const Value&>().asList()), const List*>);
static_assert(std::is_same_v<decltype(std::declval<const Value&>().asObjectPtr()), const Object*>);

Value document(std::string_view text) {
  Result<Value> v = ParseJSON(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}

TEST(ConstParts, TheReadPathSeesWhatTheMutablePathChanged) {
  Value v = document(R"({"inner":{"deeper":{}},"list":[1]})");
  Object& o = *v.asObjectPtr();
  const Object& read = o;
  long owners = read.Get("list")->owners();
  const List* list = read.Get("list")->asList();
  const Object* inner = read.Get("inner")->asObjectPtr();
  EXPECT_EQ(read.Get("list")->owners(), owners);  // read in place, not shared
  o.Get("list")->asList()->push_back(Value::boolean(true));
  o.Get("inner")->asObjectPtr()->Get("deeper")->asObjectPtr()->Set("k", Value());
  EXPECT_EQ(list->size(), 2u);
  EXPECT_TRUE(inner->Get("deeper")->asObject().has("k"));
  EXPECT_EQ(writeJSON(v), R"({"inner":{"deeper":{"k":null}},"list":[1,true]})");
}

TEST(ConstParts, ASharedPartOutlivesTheValueItCameFrom) {
  ConstListPtr list;
  ConstObjectPtr object;
  {
    const Value v = document(R"({"list":[1,2],"inner":{"k":3}})");
    list = v.asObject().Get("list")->sharedList();
    object = v.asObject().Get("inner")->sharedObject();
    EXPECT_EQ(v.asObject().Get("list")->owners(), 2);
    EXPECT_EQ(list.get(), v.asObject().Get("list")->asList());
  }
  EXPECT_EQ(list.use_count(), 1);
  EXPECT_EQ(writeJSON(Value::list(*list)), "[1,2]");
  EXPECT_EQ(writeJSON(object->valueOrNull("k")), "3");
  EXPECT_EQ(Value(ObjectPtr()).sharedObject(), nullptr);
  EXPECT_EQ(Value(ObjectPtr()).owners(), 0);
}

}  // namespace
}  // namespace pelg
