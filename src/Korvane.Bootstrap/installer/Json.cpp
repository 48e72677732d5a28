#include "installer/Json.h"

#include <nlohmann/json.hpp>

#include "shared/Error.h"
#include "shared/Text.h"

namespace Korvane::NativeBootstrap {

using Shared::Error;
using Shared::ErrorKind;
using Json = nlohmann::json;

struct JsonDocument::Node {
    Json value;
};

namespace {

constexpr int MaxDepth = 64;

const Json& Of(const void* node) { return *static_cast<const Json*>(node); }

std::wstring KindName(const Json& value) { return Shared::Utf8ToWide(value.type_name()); }

[[noreturn]] void ThrowWrongKind(const Json& value, const wchar_t* expected) {
    throw Error(ErrorKind::InvalidOperation,
                L"The requested operation requires an element of type '" + std::wstring(expected) +
                    L"', but the target element has type '" + KindName(value) + L"'.");
}

}  // namespace

JsonDocument::JsonDocument(std::unique_ptr<Node> root) : root_(std::move(root)) {}
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

JsonDocument JsonDocument::Parse(std::span<const std::uint8_t> utf8) {
    // nlohmann::json would skip a byte-order mark; the document format has none.
    if (utf8.size() >= 3 && utf8[0] == 0xEF && utf8[1] == 0xBB && utf8[2] == 0xBF)
        throw Error(ErrorKind::JsonSyntax, L"'0xEF' is an invalid start of a value. LineNumber: 0 | BytePositionInLine: 0.");
    // Depth is counted at each opening bracket: the root object is level 1.
    const Json::parser_callback_t limitDepth = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= MaxDepth)
            throw Error(ErrorKind::JsonSyntax, L"The maximum configured depth of 64 has been exceeded.");
        return true;
    };
    try {
        auto node = std::make_unique<Node>();
        node->value = Json::parse(utf8.begin(), utf8.end(), limitDepth, /*allow_exceptions=*/true,
                                  /*ignore_comments=*/false);
        return JsonDocument(std::move(node));
    } catch (const Json::exception& e) {
        throw Error(ErrorKind::JsonSyntax, Shared::Utf8ToWide(e.what()));
    }
}

JsonDocument JsonDocument::Parse(std::wstring_view text) {
    const std::string utf8 = Shared::WideToUtf8(text);
    return Parse(std::span(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()));
}

JsonValue JsonDocument::Root() const { return JsonValue(&root_->value); }

JsonValue JsonValue::Member(std::string_view name) const {
    const Json& value = Of(node_);
    if (!value.is_object()) ThrowWrongKind(value, L"Object");
    const auto found = value.find(name);
    if (found == value.end())
        throw Error(ErrorKind::KeyNotFound,
                    L"The given key '" + Shared::Utf8ToWide(name) + L"' was not present in the dictionary.");
    return JsonValue(&*found);
}

std::optional<std::wstring> JsonValue::GetString() const {
    const Json& value = Of(node_);
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) ThrowWrongKind(value, L"String");
    return Shared::Utf8ToWide(value.get_ref<const std::string&>());
}

std::int64_t JsonValue::GetInt64() const {
    const Json& value = Of(node_);
    if (!value.is_number()) ThrowWrongKind(value, L"Number");
    // The parser keeps integer literals as integers: a fraction or an exponent
    // arrives as a float, a literal above INT64_MAX as an unsigned number.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    throw Error(ErrorKind::Format, L"The JSON value is not an integer that fits a signed 64-bit number.");
}

std::vector<JsonValue> JsonValue::GetArray() const {
    const Json& value = Of(node_);
    if (!value.is_array()) ThrowWrongKind(value, L"Array");
    std::vector<JsonValue> elements;
    elements.reserve(value.size());
    for (const Json& element : value) elements.push_back(JsonValue(&element));
    return elements;
}

bool JsonValue::IsNull() const { return Of(node_).is_null(); }

}  // namespace Korvane::NativeBootstrap
