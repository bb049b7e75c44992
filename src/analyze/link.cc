// Linking: hits to the rulesets that name their concept, and to each other
// when one concept is compared with numbers in several language families.

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "analyze/facts.h"
#include "analyze/report.h"

namespace pelg::analyze {

namespace {

bool endsWithKey(const std::string& key, const std::string& suffix) {
  return key.size() > suffix.size() + 1 && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0 &&
         key[key.size() - suffix.size() - 1] == '-';
}

// The shortest key of the set that the key ends with after a "-"; the key itself when none.
std::string reduced(const std::string& key, const std::unordered_set<std::string>& valueKeys) {
  // The candidates are the key's suffixes after each "-", shortest first.
  for (size_t dash = key.rfind('-'); dash != std::string::npos && dash > 0; dash = key.rfind('-', dash - 1)) {
    std::string suffix = key.substr(dash + 1);
    if (valueKeys.count(suffix) != 0 && endsWithKey(key, suffix)) return suffix;
  }
  return key;
}

// Whether some two families of the candidate share no value.
bool drifts(const std::map<std::string, std::set<std::string>>& valuesByFamily) {
  for (auto a = valuesByFamily.begin(); a != valuesByFamily.end(); ++a) {
    for (auto b = std::next(a); b != valuesByFamily.end(); ++b) {
      bool overlap = std::any_of(a->second.begin(), a->second.end(),
                                 [&](const std::string& v) { return b->second.count(v) != 0; });
      if (!overlap) return true;
    }
  }
  return false;
}

}  // namespace

void Report::link(const KnownNames& known) {
  std::vector<std::string> keys;
  keys.reserve(Hits.size());
  std::unordered_set<std::string> valueKeys;
  for (const Hit& h : Hits) {
    keys.push_back(conceptKey(h.Name));
    if (!h.Value.empty() && !keys.back().empty()) valueKeys.insert(keys.back());
  }

  std::vector<Candidate> found;
  std::unordered_map<std::string, size_t> byKey;
  std::unordered_set<std::string> places;
  for (size_t i = 0; i < Hits.size(); ++i) {
    Hit& h = Hits[i];
    const std::string& k = keys[i];
    if (k.empty()) continue;
    std::string r = reduced(k, valueKeys);
    if (auto it = known.find(k); it != known.end()) {
      h.CoveredBy = it->second;
    } else if (auto it2 = known.find(r); it2 != known.end()) {
      h.CoveredBy = it2->second;
    }
    if (h.Value.empty()) continue;
    if (!places.insert(h.File + ":" + std::to_string(h.Line)).second) continue;
    auto [at, fresh] = byKey.emplace(r, found.size());
    if (fresh) {
      found.emplace_back();
      found.back().Key = r;
    }
    Candidate& c = found[at->second];
    c.Sites.push_back(Site{h.File, h.Line, h.Language, h.Name, h.Op, h.Value});
    if (c.CoveredBy.empty()) c.CoveredBy = h.CoveredBy;
  }

  Candidates.clear();
  for (Candidate& c : found) {
    std::map<std::string, std::set<std::string>> valuesByFamily;
    std::set<std::string> languages, values;
    for (const Site& s : c.Sites) {
      valuesByFamily[std::string(family(s.Language))].insert(s.Value);
      languages.insert(s.Language);
      values.insert(s.Value);
    }
    if (valuesByFamily.size() < 2) continue;
    c.Languages.assign(languages.begin(), languages.end());
    c.Values.assign(values.begin(), values.end());
    c.Drift = drifts(valuesByFamily);
    Candidates.push_back(std::move(c));
  }
  std::sort(Candidates.begin(), Candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.Drift != b.Drift) return a.Drift;
    return a.Key < b.Key;
  });
}

}  // namespace pelg::analyze
