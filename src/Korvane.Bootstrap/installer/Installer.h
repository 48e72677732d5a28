#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "installer/ByteStream.h"
#include "installer/FileEntry.h"
#include "installer/HttpClient.h"

namespace Korvane::NativeBootstrap {

// Takes a status text and a percent from 0 to 100; may be called from any
// thread, several at once.
using ProgressCallback = std::function<void(const std::wstring& status, int percent)>;

// What the start function starts: a program directly, never through a shell.
struct ProcessStartInfo {
    std::wstring FileName;
    std::wstring WorkingDirectory;
    std::vector<std::wstring> Arguments;  // each one reaches the child as exactly this text
};
using StartFunction = std::function<void(const ProcessStartInfo&)>;

// What one installation run shares with every per-file body.
struct RunState {
    HttpClient& Client;
    const ProgressCallback& Progress;
    std::wstring ReleaseDirectory;        // full path
    std::atomic<std::int64_t> DoneBytes{0};
    std::int64_t TotalBytes = 0;
};

// The release installer. Every operation blocks its calling thread until it is
// done (the background work runs on pool threads); an error leaves as a
// Shared::Error with its kind and message.
namespace Installer {

// The only entry point: reads the built-in key, sets up the HTTP client and
// the launcher directory, and runs InstallAsync with StartProcess.
void RunAsync(const ProgressCallback& progress, std::stop_token token);

// Starts the program the start information names, without waiting for it.
void StartProcess(const ProcessStartInfo& info);

// One installation run, from the first status to the start of the client or
// the updater.
void InstallAsync(HttpClient& client, const std::wstring& builtInKeyText, const std::wstring& launcherDirectory,
                  const ProgressCallback& progress, std::stop_token token, const StartFunction& start);

// Brings one file of the release into place, downloading it when needed.
void InstallFileAsync(RunState& state, const FileEntry& entry, std::stop_token token);

// Whether the file at `fullPath` has exactly the entry's size and SHA-256.
bool Matches(const std::wstring& fullPath, const FileEntry& entry, std::stop_token token);

// Reads a whole answer body, refusing one longer than `limit` bytes.
std::vector<std::uint8_t> ReadBounded(ByteStream& stream, std::int32_t limit, std::stop_token token);

// Verifies the signed envelope with the public key text and returns the
// signed payload bytes.
std::vector<std::uint8_t> VerifyMetadata(std::span<const std::uint8_t> body, const std::wstring& publicKeyText);

}  // namespace Installer
}  // namespace Korvane::NativeBootstrap
