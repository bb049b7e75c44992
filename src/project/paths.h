#pragma once
// Command-line paths, taken relative to the -C directory.

#include <string>
#include <string_view>

#include "project/context.h"

namespace pelg::project {

/// The text unchanged when it is empty, "-", absolute, or no -C directory was given;
/// otherwise the -C directory joined with it, "." and ".." and repeated separators resolved lexically.
std::string path(const Invocation& invocation, std::string_view text);
/// The value of an -o/--output option resolved like path; an absent option stays empty.
std::string outPath(const Invocation& invocation, std::string_view text);

}  // namespace pelg::project
