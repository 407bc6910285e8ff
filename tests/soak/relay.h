// A loopback port in front of another one (the fake services): it forwards
// every connection, or, shut, refuses them and drops those it carries, so
// that the program meets "connection refused" on the same URL it uses for
// the good answers.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vocix::soak {

class Relay {
public:
    explicit Relay(int target_port);  // open, on a free loopback port
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // Returns once the change is in force: open forwards, shut refuses.
    // Throws std::runtime_error when the port cannot be taken again.
    void set_open(bool open);

private:
    struct Link {
        int client, upstream;
    };

    void run();
    void accept_one();
    void drop_links();

    int target_port_;
    int port_ = 0;
    int listener_ = -1;
    std::vector<Link> links_;  // touched by the relay's thread only, once it runs
    std::atomic<bool> want_open_{true}, is_open_{true}, failed_{false}, stopping_{false};
    std::thread thread_;
};

}  // namespace vocix::soak
