#pragma once
// The "%q" form of messages: a text in double quotes with backslash escapes
// for quotes, backslashes, control and non-printable characters.

#include <string>
#include <string_view>

namespace pelg {

/// The text in double quotes: \" and \\, \a \b \f \n \r \t \v, other control
/// and non-printable characters as \xhh (bytes below 0x80 and invalid bytes),
/// \uhhhh or \Uhhhhhhhh; printable characters (ICU's u_isprint) unchanged.
std::string quote(std::string_view text);

}  // namespace pelg
