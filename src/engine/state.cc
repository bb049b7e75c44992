// The state step: field properties set by state rules, all of a rule's or none.

#include <vector>

#include "engine/pipeline.h"
#include "values/value_ops.h"

namespace pelg::pipeline {

void stateStep(Evaluation& e, const Rule& rule) {
  if (!holds(rule, e.Scope)) return;
  const Value* effects = rule.Effects;
  if (effects == nullptr || !effects->isList()) return;
  const List* list = effects->asList();

  // This rule's writes stay pending until all of them passed the conflict rule.
  std::vector<std::pair<StateKey, Write>> pending;
  // A rule sets few properties as a rule; a long list gets an index.
  constexpr size_t kScanned = 8;
  std::unordered_map<StateKey, size_t, PairHash> index;
  auto pendingOf = [&](const StateKey& key) -> Write* {
    if (pending.size() <= kScanned) {
      for (auto& [k, w] : pending) {
        if (k == key) return &w;
      }
      return nullptr;
    }
    if (index.empty()) {
      for (size_t i = 0; i < pending.size(); ++i) index.emplace(pending[i].first, i);
    }
    auto found = index.find(key);
    return found == index.end() ? nullptr : &pending[found->second].second;
  };
  auto addPending = [&](const StateKey& key, Write write) {
    pending.emplace_back(key, std::move(write));
    if (!index.empty()) index.emplace(key, pending.size() - 1);
  };

  for (const Value& item : *list) {
    if (!item.isObject()) continue;
    const Object& effect = item.asObject();
    const std::string& field = effect.str("field");
    const Value* set = effect.Get("set");
    if (set == nullptr || !set->isObject()) continue;
    const Object& properties = set->asObject();
    for (const std::string& property : properties.names()) {
      StateKey key{field, property};
      // Taken literally, in the leaving form of every value of a result.
      Value value = plain(*properties.Get(property));
      const Write* current = pendingOf(key);
      if (current == nullptr) {
        auto committed = e.StateWrites.find(key);
        if (committed != e.StateWrites.end()) current = &committed->second;
      }
      if (current == nullptr) {
        addPending(key, Write{std::move(value), &rule.Object});
      } else if (!equal(current->Value, value)) {
        conflict(e, *current->Rule, rule.Object, property + " of " + field);
      }
    }
  }

  const std::string& id = Rule::text(rule.ID);
  for (auto& [key, write] : pending) {
    GroupKey group{key.first, id};
    auto [found, created] = e.GroupIndex.try_emplace(group, e.Groups.size());
    if (created) e.Groups.emplace_back(group, Object::make());
    e.Groups[found->second].second->Set(key.second, write.Value);
    e.StateWrites.insert_or_assign(key, std::move(write));
  }
}

void stateEffects(Evaluation& e) {
  for (auto& [key, properties] : e.Groups) {
    Effect effect;
    effect.Type = "state";
    effect.Field = std::string(key.first);
    effect.Set = properties;
    effect.Rule = std::string(key.second);
    e.Result.Effects.push_back(std::move(effect));
  }
}

}  // namespace pelg::pipeline
