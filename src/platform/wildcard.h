#pragma once
// Path globs: "/"-separated patterns whose element "**" stands for any number
// of path elements and whose other elements are file-name wildcards ("*" any
// run of characters, "?" one character, "[...]" a class with ranges and "^"
// for negation), matched by code point. The two dialects differ only in the
// backslash and in a "]" outside a class.

#include <string_view>

namespace pelg::wildcard {

struct Syntax {
  /// "\" takes the next character as it is, inside a class too; otherwise a
  /// backslash is an ordinary character.
  bool BackslashEscapes = false;
  /// A "]" outside a class is an ordinary character; otherwise the element is malformed.
  bool StrayBracketIsLiteral = false;
};

/// Whether the "/"-separated path matches the pattern (empty elements kept on
/// both sides). A pattern with a malformed element matches nothing.
bool matchPath(std::string_view pattern, std::string_view path, Syntax syntax);

}  // namespace pelg::wildcard
