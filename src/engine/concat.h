#pragma once
// Messages are built by concatenation; one allocation for the whole text.

#include <initializer_list>
#include <string>
#include <string_view>

namespace pelg {

/// The texts joined end to end.
inline std::string concat(std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (std::string_view p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (std::string_view p : parts) out.append(p);
  return out;
}

}  // namespace pelg
