// Makes the Wine prefix it runs in trust a CA: trust-certificate CA.der
// The demo's update service presents a certificate signed by that CA.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "CertificateTrust.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: trust-certificate CA.der\n", stderr);
        return 2;
    }
    std::ifstream in(std::filesystem::path(argv[1]), std::ios::binary);
    const std::string der{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) {
        std::fputs("trust-certificate: cannot read the certificate\n", stderr);
        return 1;
    }
    try {
        Korvane::Testing::TrustRootCertificate(der);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "trust-certificate: %s\n", error.what());
        return 1;
    }
    return 0;
}
