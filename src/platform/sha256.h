#pragma once
#include <string>
#include <string_view>

namespace pelg {

/// The 64 lower-case hexadecimal digits of the SHA-256 digest of the bytes.
std::string sha256Hex(std::string_view bytes);

}  // namespace pelg
