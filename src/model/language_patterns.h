#pragma once
// The fixed patterns of the language's texts: version numbers and the
// placeholders of finding messages. Both are built before main runs, so that
// no evaluation pays for them and no thread ever sees one half-built.

namespace re2 { class RE2; }

namespace pelg {

/// ^([0-9]+)\.([0-9]+)\.([0-9]+)$
const re2::RE2& versionPattern();
/// \{([A-Za-z0-9_]+)\}
const re2::RE2& placeholderPattern();

}  // namespace pelg
