#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Release descriptions as JSON text, member by member. Every member is a raw
// JSON fragment, so a test can put in any value, null, or leave it out.
namespace Korvane::Testing {

inline const std::string LowerHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// An object of the members whose raw values are present, in this order, then
// `extra` (raw members) at the end.
inline std::string JsonObject(
    std::initializer_list<std::pair<const char*, const std::optional<std::string>&>> members,
    const std::string& extra) {
    std::string text;
    for (const auto& [name, value] : members) {
        if (value) text += (text.empty() ? "" : ",") + Quoted(name) + ":" + *value;
    }
    if (!extra.empty()) text += (text.empty() ? "" : ",") + extra;
    return "{" + text + "}";
}

struct FileJson {
    std::optional<std::string> path = Quoted("Korvane.exe");
    std::optional<std::string> size = "1024";
    std::optional<std::string> sha256 = Quoted(LowerHash);
    std::optional<std::string> url = Quoted("https://localhost/files/Korvane.exe");
    std::string extra = "";  // raw members added at the end

    std::string Text() const {
        return JsonObject({{"path", path}, {"size", size}, {"sha256", sha256}, {"url", url}}, extra);
    }
};

inline FileJson Updater() {
    return FileJson{.path = Quoted("Korvane.Updater.exe"), .url = Quoted("https://localhost/files/Korvane.Updater.exe")};
}
inline FileJson Client() { return FileJson{}; }

inline std::string FileArray(const std::vector<FileJson>& files) {
    std::string text = "[";
    for (const FileJson& file : files) text += (text.size() > 1 ? "," : "") + file.Text();
    return text + "]";
}

struct ReleaseJson {
    std::optional<std::string> version = Quoted("1.2.3");
    std::optional<std::string> sequence = "7";
    std::optional<std::string> expiresAt = Quoted("2999-01-01T00:00:00Z");
    std::optional<std::string> executable = Quoted("Korvane.exe");
    std::optional<std::string> files = FileArray({Updater(), Client()});
    std::string extra = "";

    std::string Text() const {
        return JsonObject({{"version", version},
                           {"sequence", sequence},
                           {"expiresAt", expiresAt},
                           {"executable", executable},
                           {"files", files}},
                          extra);
    }
};

}  // namespace Korvane::Testing
