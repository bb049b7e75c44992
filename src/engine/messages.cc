#include "engine/messages.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "model/language.h"
#include "model/value_ops.h"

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

std::string MessageLookup::message(const std::string& key) {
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

std::string fill(std::string_view tmpl, const Object& arguments) {
  if (tmpl.find('{') == std::string_view::npos) return std::string(tmpl);
  const re2::RE2& pattern = placeholderPattern();
  re2::StringPiece input(tmpl.data(), tmpl.size());
  re2::StringPiece match[2];
  std::string out;
  out.reserve(tmpl.size());
  size_t pos = 0;
  // Every match is at least three bytes long, so the scan always moves on.
  while (pos < tmpl.size() && pattern.Match(input, pos, tmpl.size(), re2::RE2::UNANCHORED, match, 2)) {
    size_t start = static_cast<size_t>(match[0].data() - tmpl.data());
    out.append(tmpl.substr(pos, start - pos));
    const Value* argument = arguments.Get(std::string_view(match[1].data(), match[1].size()));
    if (argument != nullptr) {
      out += render(*argument);
    } else {
      out.append(match[0].data(), match[0].size());
    }
    pos = start + match[0].size();
  }
  out.append(tmpl.substr(pos));
  return out;
}

}  // namespace pelg
