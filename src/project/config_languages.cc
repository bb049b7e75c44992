/*
 * Builds a static table of the declarable languages once, keyed by short name, and derives a
 * sorted list of their keys. Each row's Load text is filled from an embedded sample stored under
 * the same key.
 */
#include "project/config_languages.h"

#include "assets/assets.h"

namespace pelg::project {

const std::map<std::string, Language>& languageTable() {
  // The samples are embedded documents, so that they read as the code they are.
  static const std::map<std::string, Language> table = [] {
    std::map<std::string, Language> rows = {
        {"ts", {"TypeScript and JavaScript (Node.js, browsers, React Native)", "npm install @pellagon/core", ""}},
        {"python", {"Python 3.11+", "pip install pellagon", ""}},
        {"java", {"Java 17+ (Kotlin, Scala, Spring Boot)", "Maven: io.pellagon:pellagon-core:1.0.0", ""}},
        {"go", {"Go 1.26+", "go get pellagon.io/pellagon-go", ""}},
        {"other", {"Any other language (C#, Rust, PHP, Ruby, Swift, C++ ...)", "pelg, or pelg.wasm for a sandbox", ""}},
    };
    // Load starts empty in every row and is filled from the sample stored under the row's key.
    for (auto& [key, row] : rows) row.Load = std::string(assets::loadSample(key));
    return rows;
  }();
  return table;
}

const std::vector<std::string>& languageNames() {
  // The names come from languageTable, so a row added there also appears here, in map key order.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> keys;
    for (const auto& [key, row] : languageTable()) keys.push_back(key);
    return keys;  // a std::map keeps its keys sorted
  }();
  return names;
}

}  // namespace pelg::project
