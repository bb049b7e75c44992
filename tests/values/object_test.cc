// The ordered Object: lookups by name on both sides of the size where it
// starts keeping an index, order of first insertion, replacement in place,
// deletion, copies and the stability of member pointers.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "values/value.h"

namespace pelg {
namespace {

std::string nameOf(int i) { return "m" + std::to_string(i); }

Value numberOf(int i) { return Value::numberText(std::to_string(i)); }

// Every member i holds number i, in order.
void expectMembers(const Object& o, const std::vector<int>& members) {
  ASSERT_EQ(o.Len(), members.size());
  for (size_t k = 0; k < members.size(); ++k) {
    EXPECT_EQ(o.names()[k], nameOf(members[k]));
    const Value* v = o.Get(nameOf(members[k]));
    ASSERT_NE(v, nullptr) << nameOf(members[k]);
    EXPECT_EQ(v->asNumberText(), std::to_string(members[k]));
    EXPECT_EQ(&o.valueAt(k), v);
  }
}

TEST(ObjectTest, LookupsHoldAtEverySize) {
  for (int size : {0, 1, 7, 8, 9, 10, 40}) {
    SCOPED_TRACE(size);
    Object o;
    std::vector<int> members;
    for (int i = 0; i < size; ++i) {
      o.Set(nameOf(i), numberOf(i));
      members.push_back(i);
    }
    expectMembers(o, members);
    EXPECT_EQ(o.Get("absent"), nullptr);
    EXPECT_EQ(o.Get(""), nullptr);
    EXPECT_EQ(o.Get(nameOf(size)), nullptr);
  }
}

TEST(ObjectTest, SettingAPresentNameReplacesInPlace) {
  for (int size : {3, 12}) {
    SCOPED_TRACE(size);
    Object o;
    for (int i = 0; i < size; ++i) o.Set(nameOf(i), numberOf(i));
    o.Set(nameOf(1), Value::string("new"));
    EXPECT_EQ(o.Len(), static_cast<size_t>(size));
    EXPECT_EQ(o.names()[1], nameOf(1));
    EXPECT_EQ(o.Get(nameOf(1))->asString(), "new");
  }
}

TEST(ObjectTest, DeleteKeepsTheOrderAcrossTheIndexedSize) {
  Object o;
  for (int i = 0; i < 10; ++i) o.Set(nameOf(i), numberOf(i));
  EXPECT_TRUE(o.Delete(nameOf(0)));  // 9 members: still indexed, every later one moved down
  expectMembers(o, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_TRUE(o.Delete(nameOf(5)));  // 8 members: found by scanning
  expectMembers(o, {1, 2, 3, 4, 6, 7, 8, 9});
  EXPECT_FALSE(o.Delete(nameOf(5)));
  EXPECT_FALSE(o.Delete("absent"));
  o.Set(nameOf(5), numberOf(5));  // back to the end, and indexed again
  o.Set(nameOf(0), numberOf(0));
  expectMembers(o, {1, 2, 3, 4, 6, 7, 8, 9, 5, 0});
}

TEST(ObjectTest, MemberPointersSurviveLaterInsertions) {
  Object o;
  o.Set("first", Value::string("kept"));
  const Value* first = o.Get("first");
  for (int i = 0; i < 100; ++i) o.Set(nameOf(i), numberOf(i));
  EXPECT_EQ(o.Get("first"), first);
  EXPECT_EQ(first->asString(), "kept");
}

TEST(ObjectTest, CopiesAreIndependent) {
  for (int size : {4, 20}) {
    SCOPED_TRACE(size);
    Object o;
    std::vector<int> members;
    for (int i = 0; i < size; ++i) {
      o.Set(nameOf(i), numberOf(i));
      members.push_back(i);
    }
    ObjectPtr copy = o.copy();
    copy->Set(nameOf(0), Value::string("changed"));
    copy->Set("extra", Value());
    copy->Delete(nameOf(1));
    expectMembers(o, members);
    EXPECT_EQ(copy->Get(nameOf(0))->asString(), "changed");
    EXPECT_EQ(copy->Get(nameOf(1)), nullptr);
    EXPECT_NE(copy->Get("extra"), nullptr);

    Object assigned;
    assigned.Set("old", Value());
    assigned = o;
    expectMembers(assigned, members);
    EXPECT_EQ(assigned.Get("old"), nullptr);
  }
}

TEST(ObjectTest, EachVisitsTheMembersPresentWhenItStarts) {
  Object o;
  for (int i = 0; i < 8; ++i) o.Set(nameOf(i), numberOf(i));
  std::vector<std::string> seen;
  std::vector<const std::string*> names;  // the walk's name references, kept by callers
  o.each([&](const std::string& name, const Value& v) {
    seen.push_back(name + "=" + v.asNumberText());
    names.push_back(&name);
    // Growing past the indexed size while the walk goes on.
    o.Set("added-" + name, Value());
  });
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen.front(), "m0=0");
  EXPECT_EQ(seen.back(), "m7=7");
  EXPECT_EQ(o.Len(), 16u);
  EXPECT_NE(o.Get("added-m7"), nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(*names[static_cast<size_t>(i)], nameOf(i));
}

// Members never move while an Object grows: every pointer Get gave, and every
// name and value a walk was handed, stays where it was through later
// insertions, across the blocks members are kept in and the size where the
// index starts.
TEST(ObjectTest, EveryMemberStaysInPlaceWhileTheObjectGrows) {
  for (int size : {1, 3, 4, 5, 8, 9, 33}) {
    SCOPED_TRACE(size);
    Object o;
    for (int i = 0; i < size; ++i) o.Set(nameOf(i), numberOf(i));
    std::vector<const Value*> values;
    std::vector<const std::string*> names;
    for (int i = 0; i < size; ++i) {
      values.push_back(o.Get(nameOf(i)));
      names.push_back(&o.names()[static_cast<size_t>(i)]);
    }
    int added = 0;
    o.each([&](const std::string& name, const Value& v) {
      // The walk's own references, read after the Object has grown under them.
      for (int k = 0; k < 20; ++k) o.Set(name + "-" + std::to_string(k), Value::string(name));
      added += 20;
      EXPECT_EQ(v.asNumberText(), name.substr(1));
    });
    EXPECT_EQ(o.Len(), static_cast<size_t>(size + added));
    for (int i = 0; i < size; ++i) {
      EXPECT_EQ(o.Get(nameOf(i)), values[static_cast<size_t>(i)]);
      EXPECT_EQ(*names[static_cast<size_t>(i)], nameOf(i));
      EXPECT_EQ(&o.valueAt(static_cast<size_t>(i)), values[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(o.Get(nameOf(size - 1) + "-19")->asString(), nameOf(size - 1));
  }
}

// Deleting can leave a block empty; order, lookups, walks, copies and later
// insertions go on around it.
TEST(ObjectTest, DeletingAWholeBlockKeepsTheRest) {
  for (int size : {6, 12}) {
    SCOPED_TRACE(size);
    Object o;
    o.reserve(4);  // the first four members share the first block
    std::vector<int> members;
    for (int i = 0; i < size; ++i) {
      o.Set(nameOf(i), numberOf(i));
      if (i >= 4) members.push_back(i);
    }
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(o.Delete(nameOf(i)));
    expectMembers(o, members);
    std::vector<std::string> walked;
    o.each([&](const std::string& name, const Value&) { walked.push_back(name); });
    EXPECT_EQ(o.names(), walked);
    EXPECT_EQ(o.Keys(), walked);
    expectMembers(*o.copy(), members);
    o.Set(nameOf(0), numberOf(0));  // appended at the end, not into the emptied block
    members.push_back(0);
    expectMembers(o, members);
  }
}

TEST(ObjectTest, NamesReadInPlaceLikeAList) {
  Object o;
  for (int i = 0; i < 10; ++i) o.Set(nameOf(i), numberOf(i));
  Object::NameList names = o.names();
  EXPECT_EQ(names.size(), 10u);
  EXPECT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "m0");
  EXPECT_EQ(names.back(), "m9");
  std::vector<std::string> copied = names;
  EXPECT_EQ(copied, o.Keys());
  std::vector<std::string_view> views(names.begin(), names.end());
  ASSERT_EQ(views.size(), 10u);
  EXPECT_EQ(views[9], "m9");
  EXPECT_TRUE(Object().names().empty());
  EXPECT_TRUE(Object().names().begin() == Object().names().end());
}

}  // namespace
}  // namespace pelg
