#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "shared/UniqueHandle.h"

namespace Korvane::Testing {

// How the local update service describes and signs its release. Paths are
// Windows paths; an empty one leaves the choice to the service.
struct UpdateServiceOptions {
    std::wstring releaseDirectory{};          // the files served under /files/<version>/
    std::string version = "1.0.0";
    long long sequence = 1;
    std::string expiresAt{};                  // a day from now when empty
    std::string executable = "Korvane.exe";
    std::wstring descriptionFile{};           // signed verbatim instead of the built description
    std::wstring envelopeFile{};              // served verbatim instead of any signed one
    std::wstring signingKey{};                // PEM of the P-256 key; made when missing, fresh when empty
    std::wstring certificates{};              // CA and server certificate; the build tree's own when empty
    std::string certificateName = "localhost";  // the name the server certificate is issued for
    bool trustCertificates = true;            // put the CA into the prefix's LocalMachine Root store
};

// One request as the service received it.
struct LoggedRequest {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;

    // Ignores letter case in the name, as HTTP does.
    bool HasHeader(std::string_view name) const;
};

// The update service's port, 443 of this run's network, for as long as the
// object lives: every test binary of the run takes turns through it. A test
// that needs the port to be silent or closed holds it without a service.
class ServicePortLock {
public:
    ServicePortLock();
    ~ServicePortLock();
    ServicePortLock(const ServicePortLock&) = delete;
    ServicePortLock& operator=(const ServicePortLock&) = delete;

private:
    Shared::UniqueKernelHandle mutex_;
};

// The local HTTPS update service on 127.0.0.1:443 under the name "localhost",
// for as long as the object lives. While one runs, no other test binary can
// start one: they share the port.
class UpdateService {
public:
    explicit UpdateService(UpdateServiceOptions options = {});
    ~UpdateService();
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // The signing key's public half, the PEM text a build carries.
    std::string PublicKey() const;

    // Makes `path` ("/files/1.0.0/a.bin", "/launch/api/updates", or "*" for
    // every path without its own) misbehave as `behaviour`, a JSON object
    // such as {"status": 404, "reason": "Not Found"} or {"resetAfter": 1000}
    // (tools/update-service/update_service.py lists them all); the service
    // takes it from the next request on.
    void SetBehaviour(const std::string& path, const std::string& behaviour);
    void ClearBehaviours();

    // Every request received so far, in order.
    std::vector<LoggedRequest> Requests() const;

    // "https://localhost" followed by `path`.
    static std::wstring Url(std::wstring_view path);

    // How long the start took, from the process start until it was ready.
    double StartSeconds() const { return startSeconds_; }

private:
    void Start(const UpdateServiceOptions& options);
    void Stop();
    void WriteControl() const;

    // First, so that it goes last: the port is free only once the service has stopped.
    ServicePortLock port_;
    TempDirectory work_;
    std::jthread heartbeat_;
    std::map<std::string, std::string> behaviours_;
    bool started_ = false;
    double startSeconds_ = 0;
};

}  // namespace Korvane::Testing
