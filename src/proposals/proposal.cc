/*
 * Converts proposals to and from their JSON record. toValue builds an ordered object that
 * recordText writes, and parseRecord reads a record back through per-member readers. The readers
 * leave a field untouched when its member is missing or null, so parseRecord starts from an empty
 * Proposal and such fields stay empty. A wrong type stops the read with an error that names the
 * member. Times pass through the record_time helpers, and the zero time stands for an unset one in
 * both directions.
 */
#include "proposals/proposal.h"

#include "values/json.h"
#include "values/json_writer.h"
#include "values/string_list.h"
#include "platform/quote.h"

namespace pelg::proposals {

namespace {

// The message quotes the member name, as in: member "title" is not text.
Error wrongType(std::string_view name, std::string_view expected) {
  return Error("member " + quote(name) + " is not " + std::string(expected));
}

// Each reader leaves the target as it is for an absent or null member.
Status readText(const Object& o, std::string_view name, std::string& target) {
  const Value* v = o.Get(name);
  if (v == nullptr || v->isNull()) return Status();
  if (!v->isString()) return wrongType(name, "text");
  target = v->asString();
  return Status();
}

Status readTexts(const Object& o, std::string_view name, std::vector<std::string>& target) {
  const Value* v = o.Get(name);
  if (v == nullptr || v->isNull()) return Status();
  if (!v->isList()) return wrongType(name, "a list of texts");
  // The target is cleared only once the member is known to be a list, so a wrong type leaves it as
  // it was. An item of the wrong type leaves the items read before it in place.
  target.clear();
  for (const Value& item : *v->asList()) {
    if (!item.isString()) return wrongType(name, "a list of texts");
    target.push_back(item.asString());
  }
  return Status();
}

Status readTime(const Object& o, std::string_view name, std::optional<Time>& target) {
  const Value* v = o.Get(name);
  if (v == nullptr || v->isNull()) return Status();
  if (!v->isString()) return wrongType(name, "a time");
  auto t = parseTime(v->asString());
  // Keeps the error from parseTime and puts the member name in front of it.
  if (!t) return Error::wrap("member " + quote(name) + ": ", t.error());
  // The zero time is how an unset time is written.
  if (sameInstant(*t, unsetTime())) target.reset();
  else target = *t;
  return Status();
}

Status readFile(const Value& v, File& file) {
  // This is called for each element of "files", so the message names the list and not the element.
  if (!v.isObject()) return Error("member \"files\" is not a list of objects");
  const Object& o = v.asObject();
  if (Status s = readText(o, "path", file.Path); !s) return s;
  if (Status s = readText(o, "before", file.Before); !s) return s;
  if (Status s = readTexts(o, "problems", file.Problems); !s) return s;
  return readTexts(o, "notes", file.Notes);
}

}  // namespace

bool isFinal(std::string_view status) { return status == kAccepted || status == kRejected; }

Value toValue(const File& file) {
  auto o = Object::make();
  o->Set("path", Value::string(file.Path));
  o->Set("before", Value::string(file.Before));
  if (!file.Problems.empty()) o->Set("problems", stringList(file.Problems));
  if (!file.Notes.empty()) o->Set("notes", stringList(file.Notes));
  return Value(o);
}

Value toValue(const Proposal& p) {
  auto o = Object::make();
  o->Set("id", Value::string(p.ID));
  o->Set("title", Value::string(p.Title));
  o->Set("status", Value::string(p.Status));
  o->Set("origin", Value::string(p.Origin));
  if (!p.Rationale.empty()) o->Set("rationale", Value::string(p.Rationale));
  if (!p.SourceRefs.empty()) o->Set("sourceRefs", stringList(p.SourceRefs));
  // Created is always written; an unset one is written as the zero time, which readTime turns back
  // into an unset value.
  o->Set("created", Value::string(formatTime(p.Created ? *p.Created : unsetTime())));
  if (p.Decided) o->Set("decided", Value::string(formatTime(*p.Decided)));
  if (!p.Reason.empty()) o->Set("reason", Value::string(p.Reason));
  List fileList;
  for (const File& f : p.Files) fileList.push_back(toValue(f));
  o->Set("files", Value::list(std::move(fileList)));
  return Value(o);
}

std::string recordText(const Proposal& proposal) { return recordJSON(toValue(proposal), "  ") + "\n"; }

Result<Proposal> parseRecord(std::string_view text) {
  auto parsed = ParseJSON(text);
  if (!parsed) return parsed.error();
  if (!parsed->isObject()) return Error("the record is not a JSON object");
  const Object& o = parsed->asObject();
  Proposal p;
  // The text members share one loop, and a pointer into p lets readText fill each field in place.
  for (auto [name, target] : {std::pair<const char*, std::string*>{"id", &p.ID},
                              {"title", &p.Title},
                              {"status", &p.Status},
                              {"origin", &p.Origin},
                              {"rationale", &p.Rationale},
                              {"reason", &p.Reason}}) {
    if (Status s = readText(o, name, *target); !s) return s.error();
  }
  if (Status s = readTexts(o, "sourceRefs", p.SourceRefs); !s) return s.error();
  if (Status s = readTime(o, "created", p.Created); !s) return s.error();
  if (Status s = readTime(o, "decided", p.Decided); !s) return s.error();
  // An absent or null "files" leaves the list empty, while any element that is not an object fails
  // the whole read.
  if (const Value* files = o.Get("files"); files != nullptr && !files->isNull()) {
    if (!files->isList()) return Error("member \"files\" is not a list of objects");
    for (const Value& item : *files->asList()) {
      File f;
      if (Status s = readFile(item, f); !s) return s.error();
      p.Files.push_back(std::move(f));
    }
  }
  return p;
}

}  // namespace pelg::proposals
