#include "derive/derivation.h"

namespace pelg::derive {

Result<DerivationResult> FromFile(const std::string& path, Options options) {
  (void)path;
  (void)options;
  return Error("derivation is not available yet");
}

Result<DerivationResult> FromDocument(const Value& document, Options options) {
  (void)document;
  (void)options;
  return Error("derivation is not available yet");
}

}  // namespace pelg::derive
