#pragma once
// Strings written into YAML files: when a text may stand without quotes, and
// its double-quoted form. The files the program writes make different choices
// in both (derived rulesets, project scaffolds, agent files); each choice is
// named here, so that every kind of file keeps its bytes.

#include <string>
#include <string_view>

namespace pelg {

/// When a string is written without quotes.
enum class YAMLPlain {
  /// Never: every string is double-quoted.
  Never,
  /// A letter, then letters, digits, blanks, ".", "_" and "-", with no blank
  /// at the end, and none of "y", "n", "yes", "no", "on", "off", "true",
  /// "false" and "null" in any letter case.
  SimpleWords,
  /// "^[A-Za-z0-9_/$](?: ?[A-Za-z0-9_/$.+()@'-])*$", unless a YAML 1.2 core
  /// reader or a YAML 1.1 reader takes it for a boolean, a null, a number or a
  /// timestamp.
  Unambiguous,
};

/// Which characters a double-quoted string writes as escapes.
enum class YAMLEscapes {
  /// Only '"' and '\'; every other byte stays as it is. For texts that hold no
  /// line break or control character.
  QuoteAndBackslash,
  /// Also line feed, carriage return and tab ("\n", "\r", "\t"), the other C0
  /// and C1 control characters and DEL ("\xHH"), U+2028, U+2029, U+FEFF,
  /// U+FFFE and U+FFFF ("\uHHHH"); a byte that is not UTF-8 becomes "\uFFFD".
  Controls,
  /// As Controls, and also the no-break space U+00A0 ("\xA0") and every
  /// character above U+FFFF ("\UHHHHHHHH"); a byte that is not UTF-8 becomes
  /// U+FFFD itself.
  ControlsNbspAndAstral,
};

/// The two choices of one kind of file.
struct YAMLQuoting {
  YAMLPlain Plain = YAMLPlain::Never;
  YAMLEscapes Escapes = YAMLEscapes::Controls;
};

/// Whether the text may be written without quotes under the rule.
bool isYAMLPlain(std::string_view text, YAMLPlain rule);

/// The double-quoted form of the text.
std::string yamlQuoted(std::string_view text, YAMLEscapes escapes);

/// The text as a YAML string: plain where the quoting allows it, else double-quoted.
std::string yamlText(std::string_view text, YAMLQuoting quoting);

}  // namespace pelg
