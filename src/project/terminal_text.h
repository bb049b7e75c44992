#pragma once
// Text from programs and AI tools shown on a reviewer's terminal.

#include <string>
#include <string_view>

namespace pelg::project {

/// The text with every control character other than line feed and tab made
/// visible (\x1b; C1 controls as \u009b, the bidirectional controls as
/// \u202e) and every byte that is not UTF-8 as \xhh, so that no escape
/// sequence, carriage return or change of direction can hide, rewrite or
/// reorder what is shown. Other text is unchanged.
std::string terminalText(std::string_view text);
/// terminalText for a text shown within one line of a report: line feeds and
/// tabs are escaped too (\n, \t), so that a document's text cannot start a
/// line of its own (a forged "0 failed", a forged row of a listing).
std::string terminalLine(std::string_view text);
/// A name (a folder, a file) within a line the user reads or copies: as written where
/// terminalLine would leave it so, else its %q form (quote), whose escapes show what a raw
/// write would hide or act on.
std::string terminalName(std::string_view text);

}  // namespace pelg::project
