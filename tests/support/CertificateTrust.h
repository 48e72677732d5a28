#pragma once

#include <string>

namespace Korvane::Testing {

// Adds a DER certificate to the LocalMachine "Root" store of the Wine prefix,
// so WinHTTP accepts servers it has signed; one already there stays as it is.
// Raises std::runtime_error, naming the platform error, when it cannot.
void TrustRootCertificate(const std::string& der);

}  // namespace Korvane::Testing
