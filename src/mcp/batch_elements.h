#pragma once
// The elements of a batch as texts, read one at a time: a batch of many small
// elements is never held decoded as a whole, nor as a list of its elements.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace pelg::mcp {

/// The number of elements of the JSON array that the text is (leading and trailing
/// white space allowed), each read as JSON and let go in turn; nothing when the text
/// is not one valid JSON array: not valid UTF-8 throughout, an element that is not
/// valid JSON, nesting beyond what ParseJSON reads, or anything after the array.
std::optional<size_t> batchElementCount(std::string_view text);

/// Calls each with the text of every element of the array, white space trimmed, in
/// order, until it returns false. The text is one that batchElementCount counted.
void eachBatchElement(std::string_view text, const std::function<bool(std::string_view element)>& each);

}  // namespace pelg::mcp
