#pragma once
// The placeholders of a finding's message text: "{name}".

namespace re2 { class RE2; }

namespace pelg {

/// \{([A-Za-z0-9_]+)\}
const re2::RE2& placeholderPattern();

}  // namespace pelg
