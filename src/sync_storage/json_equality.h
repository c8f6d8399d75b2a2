// Equality of JSON values as sync compares task versions.
//
// Two values are equal when they have the same type and equal content:
// numbers of the same kind (non-negative integer, negative integer, fraction)
// and value, so 1 and 1.0 differ; strings byte for byte; arrays element by
// element; objects with the same member names and equal values, in any order.
// The JSON library's own == is not this: it converts between number types and
// would take 1 and 1.0 for the same value.
#pragma once

#include <optional>

#include "core/reply.h"

namespace norvel::sync_storage {

bool json_equal(const Json& a, const Json& b);

// Two optional values: equal when both are none or both are present and
// equal; none never equals a present value, not even null.
bool json_equal(const std::optional<Json>& a, const std::optional<Json>& b);

}  // namespace norvel::sync_storage
