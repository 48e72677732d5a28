#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Korvane::NativeBootstrap {

class JsonValue;

// One parsed JSON document, read under strict rules: a byte-order mark,
// comments, trailing commas and nesting deeper than 64 levels are syntax
// errors; member names match exactly and the last of repeated names wins.
class JsonDocument final {
public:
    static JsonDocument Parse(std::span<const std::uint8_t> utf8);   // JSON syntax error when malformed
    static JsonDocument Parse(std::wstring_view text);

    JsonDocument(JsonDocument&&) noexcept;
    JsonDocument& operator=(JsonDocument&&) noexcept;
    ~JsonDocument();

    JsonValue Root() const;

private:
    struct Node;
    explicit JsonDocument(std::unique_ptr<Node> root);
    std::unique_ptr<Node> root_;
    friend class JsonValue;
};

// A value inside a document; valid while the document lives.
class JsonValue final {
public:
    // The member `name` of an object: invalid-operation error when this is no
    // object, key-not-found error when the member is missing.
    JsonValue Member(std::string_view name) const;

    // A string's text; JSON null gives no text; any other kind is an
    // invalid-operation error.
    std::optional<std::wstring> GetString() const;

    // An integer literal within the signed 64-bit range: invalid-operation
    // error for another kind, format error for a fraction, an exponent or a
    // value out of range.
    std::int64_t GetInt64() const;

    // The elements of an array, in order; invalid-operation error otherwise.
    std::vector<JsonValue> GetArray() const;

    bool IsNull() const;

private:
    explicit JsonValue(const void* node) : node_(node) {}
    const void* node_;
    friend class JsonDocument;
};

}  // namespace Korvane::NativeBootstrap
