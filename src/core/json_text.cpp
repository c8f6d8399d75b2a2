#include "core/json_text.h"

#include <set>
#include <vector>

#include "core/utf8.h"

namespace norvel {

namespace {

// Builds the value from the library's SAX events. Mirrors the library's own
// DOM builder, except that it counts depth and appends object members
// without looking for an earlier member of the same name.
class Builder {
 public:
  explicit Builder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string&) { return put(Json(value)); }
  bool string(std::string& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return fail_syntax("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    auto& members = open_.back()->get_ref<Json::object_t&>();
    // The container's own append, not the map's emplace: a repeated name is
    // kept as a member of its own.
    members.emplace_back(std::move(name), nullptr);
    slot_ = &members.back().second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    std::string text = error.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto end = text.find("] ");
        text.starts_with("[json.exception.") && end != std::string::npos) {
      text.erase(0, end + 2);
    }
    return fail_syntax(std::move(text));
  }

  Json take() { return std::move(root_); }
  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

 private:
  // Places a value where the text is: the root, the next array element, or
  // the member whose name was just read. Returns where it now lives.
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      auto& elements = container.get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    if (open_.size() >= max_depth_) {
      too_deep_ = true;
      error_ = "nested deeper than " + std::to_string(max_depth_) + " levels";
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  bool fail_syntax(std::string text) {
    error_ = std::move(text);
    return false;
  }

  std::size_t max_depth_;
  Json root_;
  // The arrays and objects being filled, outermost first. Pointers stay
  // valid: a container only grows while it is the innermost one open.
  std::vector<Json*> open_;
  Json* slot_ = nullptr;
  bool too_deep_ = false;
  std::string error_;
};

}  // namespace

Json parse_json(std::string_view text, std::size_t max_depth) {
  Builder builder(max_depth);
  bool ok =
      Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                      /*strict=*/true);
  if (ok) return builder.take();
  if (builder.too_deep()) throw JsonDepthError(builder.error());
  throw JsonSyntaxError(builder.error().empty() ? "invalid JSON text" : builder.error());
}

Json parse_stored_json(std::string_view text, std::size_t max_depth) {
  auto bounded = [max_depth](int depth, Json::parse_event_t event, Json&) {
    // The depth counts the arrays and objects open around the one starting.
    bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && static_cast<std::size_t>(depth) >= max_depth) {
      throw JsonDepthError("nested deeper than " + std::to_string(max_depth) + " levels");
    }
    return true;
  };
  if (is_utf8(text)) return Json::parse(text.begin(), text.end(), bounded);
  std::string repaired = with_utf8_replacements(text);
  return Json::parse(repaired.begin(), repaired.end(), bounded);
}

std::optional<std::string> first_repeated_key(const Json& value) {
  // Values from parse_json are at most kMaxJsonDepth deep, so recursion is
  // bounded.
  if (value.is_array()) {
    for (const Json& element : value) {
      if (auto name = first_repeated_key(element)) return name;
    }
  } else if (value.is_object()) {
    std::set<std::string_view> seen;
    for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
      if (!seen.insert(name).second) return name;
      if (auto inner = first_repeated_key(member)) return inner;
    }
  }
  return std::nullopt;
}

std::string duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

}  // namespace norvel
