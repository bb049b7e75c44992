#pragma once
// The small pure functions that fix the texts of derived rules: expression
// objects, the truth of schema values, count phrases, JSON Pointer escaping,
// the words of names, and whether a pattern is portable.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "values/value.h"
#include "platform/result.h"

namespace pelg::derive {

/// An Object with these members in this order (a repeated name keeps its first place).
Value obj(std::initializer_list<std::pair<std::string_view, Value>> members);
/// The expression object {op, args}; args is a new list, empty when there are none.
Value call(std::string_view op, std::vector<Value> args = {});
/// The same with the op name's string value given.
Value call(Value op, std::vector<Value> args);
/// A number value of this text.
inline Value numberValue(std::string s) { return Value::numberText(std::move(s)); }
/// The variable object {var: path}.
inline Value var(std::string path) { return obj({{"var", Value::string(std::move(path))}}); }

/// A number written without fraction or exponent and not negative.
bool isCount(const Value& value);
/// False for null, false, a number whose nearest double is 0 (so "1e-400" and a
/// text that does not read as a number too), "", {} and []; true otherwise. A
/// schema keyword is read as the document's other readers read a JSON number.
bool truthyAsFloat(const Value& value);
/// "1 character", "3 characters", "2 entries": the number's whole text and the noun.
std::string count(std::string_view number, std::string_view noun);
/// One JSON Pointer segment escaped: "~" to "~0", then "/" to "~1".
std::string escape(std::string_view segment);
/// "~1" to "/", then "~0" to "~".
std::string unescape(std::string_view segment);
/// The lower-case words of a name: shippingAddress gives shipping, address.
std::vector<std::string> words(std::string_view name);
/// The words joined with "-".
std::string kebab(std::string_view name);
/// The words of all names joined with blanks, the first character upper-cased.
std::string label(const std::vector<std::string>& names);
/// Fails, unless the evaluator accepts the pattern, with why it refuses it; the
/// refusal of a pattern whose program is too large carries PatternTooLarge.
Status checkPattern(const std::string& pattern);

}  // namespace pelg::derive
