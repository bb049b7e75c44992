#pragma once
// A document an OpenAPI binding names and a ruleset that binds to it, for the
// binding checks and for the reading of the documents that `check` does.

#include <string>

namespace pelg {

/// An OpenAPI document that binds acme.x ^1.0.0: createOrder (Order, create) and listOrders.
inline constexpr const char* kBoundDocument = R"({
  "openapi": "3.1.0",
  "x-pellagon": {"ruleset": "acme.x", "version": "^1.0.0"},
  "paths": {
    "/orders": {
      "post": {"operationId": "createOrder", "x-pellagon": {"entity": "Order", "operation": "create"}},
      "get": {"operationId": "listOrders"}
    }
  }
})";

/// The ruleset acme.x at the version, its rules on Order and Invoice, with one
/// binding of Order to the document with the operations (a JSON object's text).
inline std::string bindingRuleset(const std::string& document, const std::string& operations,
                                  const std::string& version = "1.0.0") {
  return R"({"metadata": {"id": "acme.x", "version": ")" + version +
         R"("}, "rules": [
      {"id": "a", "target": {"entity": "Order"}, "operations": ["create", "update"]},
      {"id": "b", "target": {"entity": "Order"}, "operations": ["update", "approve"]},
      {"id": "c", "target": {"entity": "Invoice"}, "operations": ["delete"]}],
    "bindings": {"openapi": [{"document": ")" +
         document + R"(", "entity": "Order", "operations": )" + operations + "}]}}";
}

}  // namespace pelg
