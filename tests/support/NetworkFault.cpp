#include "NetworkFault.h"

#include <windows.h>

#include "shared/Text.h"

namespace Korvane::Testing {

namespace {

// A subshell, so that a failing step still reaches RunUnixProgram's exit code.
int RunScript(const std::wstring& steps) {
    return RunUnixProgram(L"(set -e; PATH=/usr/sbin:/sbin:$PATH\n" + steps + L")");
}

}  // namespace

NetworkFault::NetworkFault(Fault fault, unsigned port)
    : table_(L"korvane_fault_" + std::to_wstring(port)),
      setting_(fault == Fault::ConnectTimesOut ? L"/proc/sys/net/ipv4/tcp_syn_retries"
                                               : L"/proc/sys/net/ipv4/tcp_retries2"),
      saved_(Shared::Utf8ToWide(ToUnixPath(work_.Path())) + L"/retries") {
    wchar_t flag[8] = {};
    if (::GetEnvironmentVariableW(L"KORVANE_PRIVATE_NETWORK", flag, 8) == 0) {
        unavailable_ = "the tests run in the machine's own network (tools/test.sh gives them one of their own as root)";
        return;
    }
    // Packets without data (SYN, ACK) are shorter than 100 bytes, options and
    // all; the TLS handshake's first packet is far longer.
    const std::wstring match = fault == Fault::ConnectTimesOut ? L"tcp flags syn" : L"ip length \\> 100";
    const std::wstring retries = fault == Fault::ConnectTimesOut ? L"1" : L"3";
    const std::wstring steps = L"command -v nft >/dev/null\n"
                               L"cat " + setting_ + L" > '" + saved_ + L"'\n"
                               L"nft add table inet " + table_ + L"\n"
                               L"nft add chain inet " + table_ + L" input '{ type filter hook input priority 0 ; }'\n"
                               L"nft add rule inet " + table_ + L" input tcp dport " + std::to_wstring(port) + L" " +
                               match + L" drop\n"
                               L"echo " + retries + L" > " + setting_ + L"\n";
    if (RunScript(steps) != 0) {
        unavailable_ = "nft or the namespace's TCP settings could not be changed";
        RunScript(L"nft delete table inet " + table_ + L" 2>/dev/null || true");
    }
}

NetworkFault::~NetworkFault() {
    if (!unavailable_.empty()) return;
    const int undone = RunScript(L"nft delete table inet " + table_ + L"\ncat '" + saved_ + L"' > " + setting_ + L"\n");
    EXPECT_EQ(undone, 0) << "the fault on the port was not undone";
}

}  // namespace Korvane::Testing
