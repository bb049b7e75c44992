// One list of a record's members gives its value and its compact text, and the
// text is the bytes writeJSON gives of the value.

#include "values/record_members.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "values/json.h"

namespace pelg {
namespace {

// A nested record for the records member: members is written once as a template over the sink, and
// jsonValue and appendJSON run it with the value sink and the text sink.
struct MembersPart {
  std::string Name;
  ObjectPtr Payload;

  template <class Sink>
  void members(Sink& sink) const {
    sink.text("name", Name);
    sink.object("payload", Payload);
  }
  ObjectPtr jsonValue() const {
    // The argument matches the count of members written: two here, seven for MembersRecord.
    RecordValueSink sink(2);
    members(sink);
    return sink.take();
  }
  void appendJSON(std::string& out, const JSONStyle& style) const {
    // The text sink writes only the members, so the caller adds the braces.
    out += '{';
    RecordTextSink sink(out, style);
    members(sink);
    out += '}';
  }
};

struct MembersRecord {
  std::string Title;
  std::vector<std::string> Tags;
  bool Open = false;
  Value Extra;
  std::vector<MembersPart> Parts;

  template <class Sink>
  void members(Sink& sink) const {
    sink.text("title", Title);
    sink.texts("tags", Tags);
    sink.boolean("open", Open);
    sink.value("extra", Extra);
    sink.nested("where", [&](auto& place) {
      if (!Title.empty()) place.text("page", std::string_view(Title));
    });
    sink.records("parts", Parts);
    sink.text("a member name longer than the short buffer", std::string_view("x"));
  }
};

TEST(RecordMembers, TheTextIsTheValueWritten) {
  ObjectPtr payload = Object::make();
  payload->Set("n", Value::numberText("1.50"));
  const MembersRecord cases[] = {
      {},
      {"q\"uote\\ \n<&>\x01", {"a", "", "\xff"}, true, Value::numberText("2e3"),
       {{"p", payload}, {"none", nullptr}}},
  };
  for (const MembersRecord& c : cases) {
    RecordValueSink values(7);
    c.members(values);
    std::string text = "{";
    RecordTextSink texts(text, json_styles::kCompact);
    c.members(texts);
    text += '}';
    // The hand-built text must match, byte for byte, what writeJSON gives of the value sink's
    // object.
    EXPECT_EQ(text, writeJSON(Value(values.take()))) << c.Title;
  }
}

}  // namespace
}  // namespace pelg
