// The action step: the commands of an action rule with their idempotency keys
// and payloads, evaluated in the request scope.

#include "engine/pipeline.h"
#include "model/value_ops.h"

namespace pelg::pipeline {

void actionStep(Evaluation& e, const Rule& rule) {
  if (!holds(rule, e.scope)) return;
  const Value* commands = rule.commands;
  if (commands == nullptr || !commands->isList()) return;
  ListPtr list = commands->asList();
  for (const Value& item : *list) {
    const Object& command = item.isObject() ? item.asObject() : Object::empty();
    Command c;
    if (const Value* parts = command.Get("idempotencyKey"); parts != nullptr && parts->isList()) {
      bool first = true;
      for (const Value& part : *parts->asList()) {
        if (!first) c.IdempotencyKey += ':';
        first = false;
        c.IdempotencyKey += render(plain(ev(part, e.scope)));
      }
    }
    c.Payload = Object::make();
    if (const Value* payload = command.Get("payload"); payload != nullptr && payload->isObject()) {
      const Object& members = payload->asObject();
      for (const std::string& name : members.names()) c.Payload->Set(name, plain(ev(*members.Get(name), e.scope)));
    }
    c.Name = command.str("name");
    c.Type = command.str("type");
    c.Rule = Rule::text(rule.id);
    if (const Value* ref = command.Get("ref"); ref != nullptr && ref->isString()) {
      c.Ref = ref->asString();
      c.hasRef = true;
    }
    e.result.Commands.push_back(std::move(c));
  }
}

}  // namespace pelg::pipeline
