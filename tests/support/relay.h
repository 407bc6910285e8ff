// A loopback TCP relay in front of another loopback port (the fake services).
// It can hold every chunk it carries for a fixed time in each direction (a
// round trip of twice that, paid in full by TCP and TLS handshakes: the
// kernel's own delay, netem, needs a module and privileges that tests and
// benchmarks cannot count on), and it can be shut: it then refuses
// connections and drops those it carries, so that the program meets
// "connection refused" on the same URL it uses for the good answers.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace vocix::test {

class Relay {
public:
    // Listens on 127.0.0.1 at a free port, open, and forwards to
    // 127.0.0.1:`target_port`, each chunk `one_way` later. With `tcp_window`,
    // each direction also sends as TCP does on a path of 1,500-byte packets in
    // slow start: 10 segments (14,600 bytes) at first, the window growing by
    // what is acknowledged a round trip after it left, and back to 10 segments
    // after an idle time longer than the retransmission timeout (200 ms more
    // than the round trip): a body of 28 kB sent on a connection that sat idle
    // takes two round trips.
    explicit Relay(int target_port, std::chrono::microseconds one_way = std::chrono::microseconds(0),
                   bool tcp_window = false);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int connections() const { return connections_; }  // accepted so far

    // Returns once the change is in force: open forwards, shut refuses.
    // Throws std::runtime_error when the port cannot be taken again.
    void set_open(bool open);

private:
    void run();

    const int target_port_;
    const std::chrono::microseconds one_way_;
    const bool tcp_window_;
    int port_ = 0;
    int listener_ = -1;  // the relay's thread's, once it runs
    std::atomic<bool> want_open_{true}, is_open_{true}, failed_{false}, stopping_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace vocix::test
