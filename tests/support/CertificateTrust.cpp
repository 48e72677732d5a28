#include "CertificateTrust.h"

#include <windows.h>
#include <wincrypt.h>

#include <stdexcept>

#include "shared/UniqueHandle.h"

namespace Korvane::Testing {

namespace {

struct CertificateStoreTraits {
    using Pointer = HCERTSTORE;
    static Pointer Invalid() noexcept { return nullptr; }
    static void Close(Pointer p) noexcept { ::CertCloseStore(p, 0); }
};
using UniqueCertificateStore = Shared::UniqueHandle<CertificateStoreTraits>;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": error " + std::to_string(::GetLastError()));
}

}  // namespace

void TrustRootCertificate(const std::string& der) {
    UniqueCertificateStore store{::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE,
                                                 L"Root")};
    if (!store) Fail("cannot open the LocalMachine Root store");
    if (!::CertAddEncodedCertificateToStore(store.Get(), X509_ASN_ENCODING,
                                            reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()),
                                            CERT_STORE_ADD_USE_EXISTING, nullptr)) {
        Fail("cannot add the certificate to the Root store");
    }
}

}  // namespace Korvane::Testing
