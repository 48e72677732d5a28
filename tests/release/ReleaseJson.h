#pragma once

#include <optional>
#include <string>
#include <vector>

// Release descriptions as JSON text, member by member. Every member is a raw
// JSON fragment, so a test can put in any value, null, or leave it out.
namespace Korvane::Testing {

inline const std::string LowerHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

struct FileJson {
    std::optional<std::string> path = Quoted("Korvane.exe");
    std::optional<std::string> size = "1024";
    std::optional<std::string> sha256 = Quoted(LowerHash);
    std::optional<std::string> url = Quoted("https://localhost/files/Korvane.exe");
    std::string extra = "";  // raw members added at the end

    std::string Text() const {
        std::string text = "{";
        const auto add = [&](const char* name, const std::optional<std::string>& value) {
            if (!value) return;
            if (text.size() > 1) text += ",";
            text += Quoted(name) + ":" + *value;
        };
        add("path", path);
        add("size", size);
        add("sha256", sha256);
        add("url", url);
        if (!extra.empty()) text += (text.size() > 1 ? "," : "") + extra;
        return text + "}";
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
        std::string text = "{";
        const auto add = [&](const char* name, const std::optional<std::string>& value) {
            if (!value) return;
            if (text.size() > 1) text += ",";
            text += Quoted(name) + ":" + *value;
        };
        add("version", version);
        add("sequence", sequence);
        add("expiresAt", expiresAt);
        add("executable", executable);
        add("files", files);
        if (!extra.empty()) text += (text.size() > 1 ? "," : "") + extra;
        return text + "}";
    }
};

}  // namespace Korvane::Testing
