#pragma once
// The writer of derived ruleset files: one fixed layout, so that the same
// document and header always give the same bytes and a file on disk can be
// compared with a fresh derivation byte for byte. Small containers are written
// in flow style, large ones in block style; every string that a YAML 1.1 or
// 1.2 reader would take for anything else is double-quoted.

#include <string>
#include <string_view>
#include <vector>

#include "values/value.h"

namespace pelg::derive {

/// The longest line, in code points, that a flow form may take.
inline constexpr size_t kLineLimit = 120;

/// The whole file: the header lines as comments, then the document's members.
std::string toYAML(const Object& document, const std::vector<std::string>& header);
/// A file as toYAML writes it, and whether it reads back as its document.
struct Written {
  std::string Text;
  bool ReadsBack = false;  // readsBackAsItself of the document, judged as the text was written
};
/// toYAML and readsBackAsItself of the document at once, without walking it twice. The rules
/// stop being written once the work this is part of must end (workStopped): the text is then
/// cut short, and the caller asks why.
Written writeYAML(const Object& document, const std::vector<std::string>& header);
/// Whether the strict reader of ruleset files (parseYAML) reads what toYAML
/// writes of the document back as the document itself, kind for kind, without
/// a problem: every string is valid UTF-8 and, where it is written plain, read
/// as that string by both YAML readings; every other scalar is written as a
/// text that both read as that very value; no member is a merge key and the
/// nesting is far from the reader's limit. When not, the file must be read.
bool readsBackAsItself(const Object& document);
/// One member or list entry with everything below it; depth is how many levels
/// are always written in block style.
std::vector<std::string> lines(const std::string& key, const Value& value, size_t indent, int depth);
/// The one-line flow form of a value.
std::string flow(const Value& value);
/// A scalar or member name as YAML text.
std::string scalarText(const Value& value);
/// Whether the string may be written without quotes.
bool isPlain(std::string_view text);
/// The double-quoted form of a string.
std::string doubleQuoted(std::string_view text);
/// The canonical text of a number: plain decimal digits, integers exact up
/// to 2^53, anything else through its nearest double.
std::string canonicalNumberText(std::string_view number);

}  // namespace pelg::derive
