#include "UpdateService.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "CertificateTrust.h"
#include "shared/Text.h"

namespace Korvane::Testing {

namespace {

using Shared::Utf8ToWide;
using Shared::WideToUtf8;

constexpr auto ReadyTimeout = std::chrono::seconds(30);
constexpr auto StopTimeout = std::chrono::seconds(10);
// The heartbeat is written every 10 polls, 250 ms.
constexpr auto HeartbeatPoll = std::chrono::milliseconds(25);

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("update service: " + what); }

// Throws when there is no mapping, so the service is never started with an empty path in its
// arguments.
std::wstring UnixPath(const std::wstring& windowsPath) {
    const std::string path = ToUnixPath(windowsPath);
    if (path.empty()) Fail("no Unix path for " + WideToUtf8(windowsPath));
    return Utf8ToWide(path);
}

// The CA the test prefix trusts for good: one per build tree, so the Root
// store holds one test CA however often the tests run.
std::wstring SharedCertificates() { return Utf8ToWide(KORVANE_BINARY_DIR "/update-service/certificates"); }

// Installs a given certificate once per process. The lock is held during the installation, so a
// second caller waits until the certificate is in place. It is remembered only after success, so a
// failed attempt can be repeated.
void Trust(const std::string& der) {
    static std::mutex guard;
    static std::set<std::string> trusted;
    const std::lock_guard lock(guard);
    if (trusted.contains(der)) return;
    try {
        TrustRootCertificate(der);
    } catch (const std::exception& error) {
        Fail(std::string("the test CA: ") + error.what());
    }
    trusted.insert(der);
}

// Writes through a new file and a rename, so the service never reads half of it.
void ReplaceFile(const std::wstring& path, std::string_view content) {
    const std::wstring temporary = path + L".new";
    WriteFile(temporary, content);
    // Without the replace flag the move would fail from the second write on, when the target
    // already exists.
    if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        Fail("cannot replace " + WideToUtf8(path) + ": error " + std::to_string(::GetLastError()));
    }
}

}  // namespace

bool LoggedRequest::HasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& header) {
        return Shared::EqualsOrdinalIgnoreCase(Utf8ToWide(header.first), Utf8ToWide(name));
    });
}

ServicePortLock::ServicePortLock() {
    // The port is the machine's (the run's network namespace's) one; the
    // mutex is the wineserver's, shared by every test binary of the run.
    mutex_.Reset(::CreateMutexW(nullptr, FALSE, L"Korvane.Tests.UpdateService"));
    if (!mutex_) Fail("cannot create the service lock: error " + std::to_string(::GetLastError()));
    const DWORD locked = ::WaitForSingleObject(mutex_.Get(), INFINITE);
    if (locked != WAIT_OBJECT_0 && locked != WAIT_ABANDONED) Fail("cannot take the service lock");
}

ServicePortLock::~ServicePortLock() { ::ReleaseMutex(mutex_.Get()); }

UpdateService::UpdateService(UpdateServiceOptions options) {
    try {
        Start(options);
    } catch (...) {
        Stop();
        throw;
    }
}

void UpdateService::Start(const UpdateServiceOptions& options) {
    const std::wstring out = work_.Path() + L"\\out";
    std::wstring command = QuoteArgument(L"/usr/bin/python3") + L" " +
                           QuoteArgument(Utf8ToWide(KORVANE_SOURCE_DIR "/tools/update-service/update_service.py"));
    const auto add = [&](const wchar_t* name, const std::wstring& value) {
        command += L" ";
        command += name;
        command += L" " + QuoteArgument(value);
    };
    add(L"--out", UnixPath(work_.Path()) + L"/out");
    add(L"--certs", options.certificates.empty() ? SharedCertificates() : UnixPath(options.certificates));
    add(L"--certificate-name", Utf8ToWide(options.certificateName));
    if (!options.signingKey.empty()) {
        std::filesystem::create_directories(std::filesystem::path(options.signingKey).parent_path());
        add(L"--signing-key", UnixPath(options.signingKey));
    }
    if (!options.releaseDirectory.empty()) add(L"--release", UnixPath(options.releaseDirectory));
    add(L"--version", Utf8ToWide(options.version));
    add(L"--sequence", std::to_wstring(options.sequence));
    if (!options.expiresAt.empty()) add(L"--expires-at", Utf8ToWide(options.expiresAt));
    add(L"--executable", Utf8ToWide(options.executable));
    if (!options.descriptionFile.empty()) add(L"--description", UnixPath(options.descriptionFile));
    if (!options.envelopeFile.empty()) add(L"--envelope", UnixPath(options.envelopeFile));
    add(L"--control", UnixPath(work_.Path()) + L"/control.json");
    add(L"--log", UnixPath(work_.Path()) + L"/requests.jsonl");
    add(L"--ready", UnixPath(work_.Path()) + L"/ready");
    add(L"--stop-file", UnixPath(work_.Path()) + L"/stop");
    add(L"--stopped", UnixPath(work_.Path()) + L"/stopped");
    add(L"--error-log", UnixPath(work_.Path()) + L"/errors.log");
    command += L" --verbose";
    // Wine gives an ELF child no process handle: it can be neither waited
    // for nor ended from here. The destructor asks it to stop through a file,
    // and a heartbeat ends it within seconds should this process die first.
    add(L"--heartbeat", UnixPath(work_.Path()) + L"/heartbeat");
    const std::wstring heartbeat = work_.Path() + L"\\heartbeat";
    WriteFile(heartbeat, "");
    heartbeat_ = std::jthread([heartbeat](std::stop_token stop) {
        // Polled, not woken: see StopPollMilliseconds in installer/StopPoll.h.
        for (int tick = 1; !stop.stop_requested(); ++tick) {
            std::this_thread::sleep_for(HeartbeatPoll);
            if (tick % 10 == 0) WriteFile(heartbeat, "");
        }
    });

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const auto started = std::chrono::steady_clock::now();
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        Fail("cannot start python3: error " + std::to_string(::GetLastError()));
    }
    Shared::UniqueKernelHandle processHandle{process.hProcess};
    Shared::UniqueKernelHandle threadHandle{process.hThread};
    started_ = true;

    const std::wstring ready = work_.Path() + L"\\ready";
    while (!std::filesystem::exists(ready)) {
        if (std::chrono::steady_clock::now() - started > ReadyTimeout) Fail("the service did not become ready");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    startSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string state = ReadFile(ready);
    if (state.rfind("ready", 0) != 0) {
        // It ended before it served: there is no port to wait for.
        started_ = false;
        Fail(state);
    }

    if (options.trustCertificates) Trust(ReadFile(out + L"\\ca.der"));
}

UpdateService::~UpdateService() {
    // This looks at the whole current test, so the log is also printed when the failed check had
    // nothing to do with the service. It must be read before the members go, since work_ removes
    // the directory.
    if (testing::Test::HasFailure()) {
        std::cout << "update service log:\n" << ReadFile(work_.Path() + L"\\errors.log") << std::flush;
    }
    Stop();
}

void UpdateService::Stop() {
    // The next service needs the port: the lock goes only once this one has
    // let go of it.
    WriteFile(work_.Path() + L"\\stop", "");
    const auto asked = std::chrono::steady_clock::now();
    while (started_ && !std::filesystem::exists(work_.Path() + L"\\stopped")) {
        if (std::chrono::steady_clock::now() - asked > StopTimeout) {
            ADD_FAILURE() << "the update service did not stop";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    heartbeat_ = {};
}

std::string UpdateService::PublicKey() const { return ReadFile(work_.Path() + L"\\out\\public.pem"); }

void UpdateService::SetBehaviour(const std::string& path, const std::string& behaviour) {
    behaviours_[path] = behaviour;
    WriteControl();
}

void UpdateService::ClearBehaviours() {
    behaviours_.clear();
    WriteControl();
}

void UpdateService::WriteControl() const {
    nlohmann::json control = nlohmann::json::object();
    // The whole map is written each time, so changing one path keeps the others. Parsing embeds
    // each behaviour as JSON and not as a quoted string: "/a" with {"status": 404} gives
    // {"/a":{"status":404}}. Malformed text throws before the file is replaced.
    for (const auto& [path, behaviour] : behaviours_) control[path] = nlohmann::json::parse(behaviour);
    ReplaceFile(work_.Path() + L"\\control.json", control.dump());
}

std::vector<LoggedRequest> UpdateService::Requests() const {
    // A log that does not exist yet reads as empty and gives no requests.
    const std::string log = ReadFile(work_.Path() + L"\\requests.jsonl");
    std::vector<LoggedRequest> requests;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        // A last line without a newline still counts; start then moves past the end of the log and
        // the loop finishes.
        if (end == std::string::npos) end = log.size();
        const auto entry = nlohmann::json::parse(log.substr(start, end - start));
        LoggedRequest request{entry.at("method").get<std::string>(), entry.at("target").get<std::string>(),
                              entry.at("version").get<std::string>(), {}};
        // Headers stay a list of pairs, so repeated names and their order are kept.
        for (const auto& header : entry.at("headers")) {
            request.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
        }
        requests.push_back(std::move(request));
        start = end + 1;
    }
    return requests;
}

// No port is needed, since 443 is the default for https. The path must bring its own leading
// slash.
std::wstring UpdateService::Url(std::wstring_view path) { return L"https://localhost" + std::wstring(path); }

}  // namespace Korvane::Testing
