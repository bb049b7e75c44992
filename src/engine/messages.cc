#include "engine/messages.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "values/value_ops.h"

namespace pelg {

std::vector<std::string> localeChain(std::string_view defaultTag, std::string_view tag, int64_t longest) {
  std::vector<std::string> chain{std::string(defaultTag)};
  if (tag.empty()) return chain;
  // Prefixes longer than every catalog tag can never match: they are not formed,
  // so the work stays bounded whatever the length of the requested tag.
  size_t bound = tag.size();
  if (longest >= 0 && static_cast<uint64_t>(longest) < bound) bound = static_cast<size_t>(longest);
  size_t from = 0;
  while (from <= bound) {
    size_t dash = tag.find('-', from);
    if (dash == std::string_view::npos || dash > bound) break;
    chain.emplace_back(tag.substr(0, dash));
    from = dash + 1;
  }
  if (longest >= 0 && tag.size() <= static_cast<uint64_t>(longest)) chain.emplace_back(tag);
  return chain;
}

MessageLookup::MessageLookup(ObjectPtr catalogs, std::string defaultTag, std::string requestedTag)
    : catalogs_(std::move(catalogs)), defaultTag_(std::move(defaultTag)), requestedTag_(std::move(requestedTag)) {}

const std::vector<std::string>& MessageLookup::chain() {
  if (!built_) {
    int64_t longest = 0;
    if (!requestedTag_.empty() && catalogs_) {
      for (const std::string& name : catalogs_->names()) {
        longest = std::max(longest, static_cast<int64_t>(name.size()));
      }
    }
    chain_ = localeChain(defaultTag_, requestedTag_, longest);
    built_ = true;
  }
  return chain_;
}

std::string_view MessageLookup::message(const std::string& key) {
  if (catalogs_) {
    const std::vector<std::string>& tags = chain();
    for (auto it = tags.rbegin(); it != tags.rend(); ++it) {
      const Value* catalog = catalogs_->Get(*it);
      if (catalog == nullptr || !catalog->isObject()) continue;
      const Value* text = catalog->asObject().Get(key);
      if (text != nullptr && text->isString()) return text->asString();
    }
  }
  return key;
}

namespace {

bool placeholderChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// The scan finds exactly the matches of the placeholder pattern \{([A-Za-z0-9_]+)\},
// left to right without overlap, without running the pattern engine per message.
std::string fill(std::string_view tmpl, const Object& arguments) {
  size_t open = tmpl.find('{');
  if (open == std::string_view::npos) return std::string(tmpl);
  std::string out;
  out.reserve(tmpl.size());
  size_t copied = 0;
  while (open != std::string_view::npos) {
    size_t end = open + 1;
    while (end < tmpl.size() && placeholderChar(tmpl[end])) ++end;
    if (end > open + 1 && end < tmpl.size() && tmpl[end] == '}') {
      if (const Value* argument = arguments.Get(tmpl.substr(open + 1, end - open - 1))) {
        out.append(tmpl.substr(copied, open - copied));
        out += render(*argument);
        copied = end + 1;
      }
      open = tmpl.find('{', end + 1);
    } else {
      // No placeholder starts here; one may start at the next brace (as in "{{a}").
      open = tmpl.find('{', open + 1);
    }
  }
  out.append(tmpl.substr(copied));
  return out;
}

}  // namespace pelg
