#pragma once
// The languages a project may declare, with how each installs and loads a compiled bundle.

#include <map>
#include <string>
#include <vector>

namespace pelg::project {

/// One row of the languages table; load holds the placeholders {{out}} and {{id}}.
struct Language {
  std::string Title;
  std::string Install;
  std::string Load;
};
/// The languages a project may declare, keyed ts, python, java, go, other.
const std::map<std::string, Language>& languageTable();
/// The keys of languageTable, sorted.
const std::vector<std::string>& languageNames();

}  // namespace pelg::project
