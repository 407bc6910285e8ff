// A loopback TCP relay that holds every chunk it carries for a fixed time in each
// direction: a round trip of twice that, paid in full by TCP and TLS handshakes.
// The kernel's own delay (netem) needs a module and privileges that a benchmark
// cannot count on; this needs neither.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

class DelayRelay {
public:
    // Listens on 127.0.0.1 at a free port and forwards to 127.0.0.1:`target_port`.
    DelayRelay(int target_port, std::chrono::microseconds one_way);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_; }  // accepted so far

private:
    void accept_connections();
    using Clock = std::chrono::steady_clock;
    void carry(int client, int upstream, Clock::time_point opened);

    const int target_port_;
    const std::chrono::microseconds one_way_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> carriers_;
};

}  // namespace bench
