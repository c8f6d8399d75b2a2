/*
 * Compares JSON values structurally. json_equal sends any pair of numbers to numbers_equal and
 * otherwise dispatches on the shared type, recursing through objects_equal and arrays_equal.
 * Numbers are sorted into three kinds by value. A non-negative integer read from text (unsigned)
 * and one built in code (signed) fall into the same kind, while an integer and a fraction never
 * compare equal.
 */
#include "sync_storage/json_equality.h"

#include <cstdint>

namespace norvel::sync_storage {

namespace {

enum class NumberKind { kNonNegative, kNegative, kFraction };

// The reader tags a number by how it was written, while a value built in
// code may be a signed integer that is not negative: classify by value.
NumberKind kind_of(const Json& number) {
  if (number.is_number_float()) return NumberKind::kFraction;
  if (number.is_number_integer() && !number.is_number_unsigned() &&
      number.get<std::int64_t>() < 0) {
    return NumberKind::kNegative;
  }
  return NumberKind::kNonNegative;
}

bool numbers_equal(const Json& a, const Json& b) {
  NumberKind kind = kind_of(a);
  // Kinds must match before values are looked at, so 1 and 1.0 differ here.
  if (kind != kind_of(b)) return false;
  switch (kind) {
    case NumberKind::kFraction:
      // -0.0 is a fraction and 0 an integer, so that pair already differs by kind before reaching
      // this comparison.
      return a.get<double>() == b.get<double>();
    case NumberKind::kNegative:
      return a.get<std::int64_t>() == b.get<std::int64_t>();
    case NumberKind::kNonNegative:
      // Both values are at least 0 here, so reading them as unsigned is exact whether they are
      // stored signed or unsigned.
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  return false;
}

bool objects_equal(const Json& a, const Json& b) {
  // Object keys are unique, so equal sizes plus every key of a found in b with an equal value mean
  // the key sets are identical.
  if (a.size() != b.size()) return false;
  for (auto it = a.begin(); it != a.end(); ++it) {
    auto other = b.find(it.key());
    if (other == b.end() || !json_equal(it.value(), *other)) return false;
  }
  return true;
}

bool arrays_equal(const Json& a, const Json& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!json_equal(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

bool json_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return numbers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object:
      return objects_equal(a, b);
    case Json::value_t::array:
      return arrays_equal(a, b);
    case Json::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Json::value_t::boolean:
      return a.get<bool>() == b.get<bool>();
    case Json::value_t::null:
      return true;
    default:
      // Any remaining types fall back to the library's own ==.
      return a == b;
  }
}

bool json_equal(const std::optional<Json>& a, const std::optional<Json>& b) {
  if (!a || !b) return !a && !b;
  return json_equal(*a, *b);
}

}  // namespace norvel::sync_storage
