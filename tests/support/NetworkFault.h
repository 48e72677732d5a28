#pragma once

#include <string>

#include "TestSupport.h"

namespace Korvane::Testing {

// What the network does to connections to one port while a fault is in place.
enum class Fault {
    // SYNs are dropped, as by a firewall, and the kernel gives up on a
    // connect after one retry: about 3 s.
    ConnectTimesOut,
    // The connect goes through, but every packet to the port that carries
    // data is dropped, and the kernel gives up on unanswered data after three
    // retransmissions: a few seconds.
    DataGoesUnanswered,
};

// A fault on `port` of this run's network, undone when the object goes. The
// drop rule and the kernel's retry count belong to the run's own network
// namespace; where tools/test.sh has given the tests none, the object
// changes nothing and Unavailable() says why.
class NetworkFault {
public:
    NetworkFault(Fault fault, unsigned port);
    ~NetworkFault();
    NetworkFault(const NetworkFault&) = delete;
    NetworkFault& operator=(const NetworkFault&) = delete;

    // Empty once the fault is in place; else the reason it is not.
    const std::string& Unavailable() const { return unavailable_; }

private:
    std::wstring table_;
    std::wstring setting_;
    TempDirectory work_;
    std::wstring saved_;  // the Unix path of the retry count as it was
    std::string unavailable_;
};

}  // namespace Korvane::Testing
