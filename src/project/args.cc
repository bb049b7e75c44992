/*
 * Splits a command's words into valued options, flags and positionals, against spelling tables the
 * caller passes in; ParsedArgs then answers lookups by key. The lookups return references, so for
 * a key that was not given they return function-local statics that live for the whole program.
 */
#include "project/args.h"

#include <algorithm>

namespace pelg::project {

const std::string& ParsedArgs::get(std::string_view key) const {
  static const std::string none;
  auto it = Options.find(key);
  return it == Options.end() ? none : it->second;
}

bool ParsedArgs::has(std::string_view key) const { return Options.find(key) != Options.end(); }

const std::vector<std::string>& ParsedArgs::all(std::string_view key) const {
  static const std::vector<std::string> none;
  auto it = Lists.find(key);
  return it == Lists.end() ? none : it->second;
}

Result<ParsedArgs> parseArgs(const std::vector<std::string>& words, const ValuedOptions& valued,
                             const std::vector<std::string>& flags, const ValuedOptions& repeatable) {
  ParsedArgs parsed;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Every word after "--" is kept as a positional as it stands, so "a -- -x" gives the
    // positionals "a" and "-x".
    if (word == "--") {
      parsed.Positionals.insert(parsed.Positionals.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                words.end());
      break;
    }
    if (word == "-" || !word.starts_with("-")) {
      parsed.Positionals.push_back(word);
      continue;
    }
    // Without "=", npos makes substr take the whole word; "--output=a=b" gives the spelling
    // "--output" and the value "a=b".
    size_t equals = word.find('=');
    std::string_view spelling = std::string_view(word).substr(0, equals);
    auto single = valued.find(spelling);
    // A spelling listed as both valued and repeatable counts as valued only.
    auto many = single == valued.end() ? repeatable.find(spelling) : repeatable.end();
    if (single != valued.end() || many != repeatable.end()) {
      std::string value;
      if (equals != std::string::npos) {
        value = word.substr(equals + 1);
      } else if (i + 1 < words.size()) {
        value = words[++i];
      } else {
        return Error(std::string(spelling) + " needs a value");
      }
      if (single != valued.end()) {
        parsed.Options[single->second] = std::move(value);
      } else {
        parsed.Lists[many->second].push_back(std::move(value));
      }
      continue;
    }
    // A flag written with "=", such as "--json=1", matches no flag and ends in "unknown option
    // --json=1".
    if (std::find(flags.begin(), flags.end(), word) != flags.end()) {
      parsed.Options[word] = "true";
      continue;
    }
    return Error("unknown option " + word);
  }
  return parsed;
}

}  // namespace pelg::project
