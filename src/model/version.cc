/*
 * Reads language version strings into major and minor numbers and checks them against the
 * runtime's kLanguageMajor and kLanguageMinor, failing with a VERSION_UNSUPPORTED load error
 * otherwise. Apart from that, dotted version texts are split into segments and compared as
 * unsigned digit strings, for exact or caret requirements, and param type names are checked
 * against values.
 */
#include "model/version.h"

#include <re2/re2.h>

#include "model/language_patterns.h"
#include "model/language_version.h"
#include "values/problem.h"
#include "values/show.h"
#include "values/value_ops.h"

namespace pelg {

namespace {

// Decimal digits into int64; false when they do not fit.
bool readInt(std::string_view digits, int64_t& out) {
  int64_t n = 0;
  for (char c : digits) {
    int d = c - '0';
    // Checked before multiplying: n*10+d fits exactly when n is at most (INT64_MAX-d)/10, so an
    // oversized number fails instead of wrapping.
    if (n > (INT64_MAX - d) / 10) return false;
    n = n * 10 + d;
  }
  out = n;
  return true;
}

VersionParts partsOf(std::string_view text) {
  std::string major, minor;
  // Only a whole-text match counts; the pattern's third group is matched but not kept, and any
  // failure gives the default parts with Ok false.
  if (!re2::RE2::FullMatch(text, versionPattern(), &major, &minor, nullptr)) return {};
  VersionParts p;
  if (!readInt(major, p.Major) || !readInt(minor, p.Minor)) return {};
  p.Ok = true;
  return p;
}

bool implemented(const VersionParts& p) {
  // Same major and a minor no higher than the runtime's: with runtime 1.3, 1.2 passes, 1.4 and 2.0
  // fail.
  return p.Ok && p.Major == kLanguageMajor && p.Minor <= kLanguageMinor;
}

}  // namespace

VersionParts versionParts(const Value& value) {
  if (!value.isString()) return {};
  return partsOf(value.asString());
}

int64_t minorOf(std::string_view text) { return partsOf(text).Minor; }

Status checkVersion(const Value& version, std::string_view what) {
  if (implemented(versionParts(version))) return {};
  std::string shown = version.isString() ? version.asString() : show(version);
  std::string message = std::string(what) + " needs Pellagon " + shown + "; this runtime implements " +
                        std::string(kLanguageVersion);
  return loadError("VERSION_UNSUPPORTED", std::move(message));
}

// Drops everything from the first dash, then splits on dots: "1.2.3-rc" gives 1, 2, 3; an empty
// text gives one empty segment.
std::vector<std::string> versionNumbers(std::string_view version) {
  size_t dash = version.find('-');
  if (dash != std::string_view::npos) version = version.substr(0, dash);
  std::vector<std::string> segments;
  for (;;) {
    size_t dot = version.find('.');
    segments.emplace_back(version.substr(0, dot));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return segments;
}

// Leading zeros are stripped, then the shorter digit string is smaller, and equal lengths compare
// by character: "007" against "10" is 7 against 10, giving -1.
int compareNumbers(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    size_t i = s.find_first_not_of('0');
    return i == std::string_view::npos ? std::string_view() : s.substr(i);
  };
  a = strip(a);
  b = strip(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool VersionSatisfies(std::string_view version, std::string_view requirement) {
  bool caret = !requirement.empty() && requirement.front() == '^';
  if (caret) requirement.remove_prefix(1);
  std::vector<std::string> v = versionNumbers(version);
  std::vector<std::string> r = versionNumbers(requirement);
  int order = 0;
  for (size_t i = 0; i < v.size() && i < r.size() && order == 0; ++i) order = compareNumbers(v[i], r[i]);
  // With all shared segments equal, the text with more segments orders higher, so "1.2.0" is not
  // exactly "1.2".
  if (order == 0 && v.size() != r.size()) order = v.size() < r.size() ? -1 : 1;
  if (!caret) return order == 0;
  // A caret needs the same first segment and no lower order: "1.4" satisfies "^1.2", "2.0" does
  // not; front exists since each split has a segment.
  return compareNumbers(v.front(), r.front()) == 0 && order >= 0;
}

bool typeOK(std::string_view type, const Value& value) {
  auto allOf = [&value](auto pred) {
    if (!value.isList()) return false;
    for (const Value& v : *value.asList()) {
      if (!pred(v)) return false;
    }
    return true;
  };
  if (type == "string") return value.isString();
  if (type == "boolean") return value.isBool();
  if (type == "number") return value.isNum();
  if (type == "integer") return value.isNum() && decimalOrZero(value).isWhole();
  // An empty list passes both list types; an unknown type name never fits.
  if (type == "stringList") return allOf([](const Value& v) { return v.isString(); });
  if (type == "numberList") return allOf([](const Value& v) { return v.isNum(); });
  return false;
}

}  // namespace pelg
