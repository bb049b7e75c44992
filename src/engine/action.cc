// The action step: the commands of an action rule with their idempotency keys
// and payloads, evaluated in the request scope.

#include "engine/pipeline.h"
#include "values/value_ops.h"

namespace pelg::pipeline {

// Nothing is added when the rule's condition does not hold in the request scope; otherwise each
// entry of the commands list yields one Command, appended to the result in list order.
void actionStep(Evaluation& e, const Rule& rule) {
  if (!holds(rule, e.Scope)) return;
  const Value* commands = rule.Commands;
  if (commands == nullptr || !commands->isList()) return;
  const List* list = commands->asList();
  for (size_t at = 0; at < list->size(); ++at) {
    const Value& item = (*list)[at];
    const Object& command = item.isObject() ? item.asObject() : Object::empty();
    // compile sizes CommandsCompiled to the commands list, so position at matches this item. A
    // non-object item reads as the empty object and yields a command with empty name, type and
    // payload.
    const Rule::CompiledCommand& compiled = rule.CommandsCompiled[at];
    Command c;
    if (const Value* parts = command.Get("idempotencyKey"); parts != nullptr && parts->isList()) {
      // The key parts are evaluated in order and joined with colons, so parts rendering as "a" and
      // "7" give "a:7".
      for (size_t i = 0; i < compiled.Key.size(); ++i) {
        if (i > 0) c.IdempotencyKey += ':';
        c.IdempotencyKey += render(plain(evaluateExpression(compiled.Key[i], e.Scope)));
      }
    }
    c.Payload = Object::make();
    if (const Value* payload = command.Get("payload"); payload != nullptr && payload->isObject()) {
      const Object& members = payload->asObject();
      // Payload member i pairs with compiled expression i because compile walks the payload
      // members in the same order.
      for (size_t i = 0; i < members.Len(); ++i)
        c.Payload->Set(members.names()[i], plain(evaluateExpression(compiled.Payload[i], e.Scope)));
    }
    c.Name = command.str("name");
    c.Type = command.str("type");
    c.Rule = Rule::text(rule.ID);
    if (const Value* ref = command.Get("ref"); ref != nullptr && ref->isString()) {
      c.Ref = ref->asString();
      c.hasRef = true;
    }
    e.Result.Commands.push_back(std::move(c));
  }
}

}  // namespace pelg::pipeline
