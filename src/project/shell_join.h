#pragma once
// A command line shown to a user, quoted so that a POSIX shell would read it back.

#include <string>
#include <vector>

namespace pelg::project {

/// The words joined by blanks; a word that is empty or holds a blank, a tab or one of
/// " ' $ ` \ | & ; < > ( ) * ? [ ] { } ~ is put in single quotes (a quote inside as '\'').
std::string shellJoin(const std::vector<std::string>& words);

}  // namespace pelg::project
