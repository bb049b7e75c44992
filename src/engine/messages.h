#pragma once
// Finding messages: the locale chain along which a message key is looked up in
// the manifest's catalogs, and the filling of {placeholders}.

#include <string>
#include <string_view>
#include <vector>

#include "values/value.h"

namespace pelg {

/// The tags to consult, least specific first: the default tag, then the requested
/// tag's prefixes at each "-" and the tag itself, none longer than the longest
/// catalog tag (longest < 0 bounds by the tag alone and never adds the whole tag).
std::vector<std::string> localeChain(std::string_view defaultTag, std::string_view tag, int64_t longest);

/// The message lookup of one evaluation over a manifest's catalogs.
class MessageLookup {
 public:
  /// catalogs: the manifest's `messages` (may be null); the chain is built on first use.
  MessageLookup(ObjectPtr catalogs, std::string defaultTag, std::string requestedTag);
  /// The message of the most specific tag whose catalog holds the key as a
  /// string, else the key; a view of the catalog's text (or of the key).
  std::string_view message(const std::string& key);
  /// The chain this lookup consults (built now when not yet built).
  const std::vector<std::string>& chain();

 private:
  ObjectPtr catalogs_;
  std::string defaultTag_;
  std::string requestedTag_;
  bool built_ = false;
  std::vector<std::string> chain_;
};

/// The template with every {name} whose name is an argument replaced by the
/// argument's rendered value; other text, and placeholders without an argument, stay.
/// Rendering spends the open evaluation budget: throws EvalError when it runs out.
std::string fill(std::string_view tmpl, const Object& arguments);

}  // namespace pelg
