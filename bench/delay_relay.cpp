#include "delay_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

void no_delay(int fd) {
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

// Bytes read from one side, due on the other side at `due`; no bytes: the end.
struct Chunk {
    Clock::time_point due;
    std::string bytes;
};

// One direction of a connection.
struct Lane {
    int from, to;
    std::deque<Chunk> queue;
    bool reading = true;  // `from` has not ended yet
    bool done = false;    // the end has been passed on

    // Sends what is due; false if `to` is gone.
    bool deliver(Clock::time_point now) {
        while (!queue.empty() && queue.front().due <= now) {
            const std::string& bytes = queue.front().bytes;
            if (bytes.empty()) {
                shutdown(to, SHUT_WR);
                done = true;
            }
            for (std::size_t sent = 0; sent < bytes.size();) {
                const ssize_t n = send(to, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return false;
                sent += static_cast<std::size_t>(n);
            }
            queue.pop_front();
        }
        return true;
    }
};

}  // namespace

DelayRelay::DelayRelay(int target_port, std::chrono::microseconds one_way)
    : target_port_(target_port), one_way_(one_way) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("delay relay: cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_connections(); });
}

DelayRelay::~DelayRelay() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);  // ends the blocked accept
    acceptor_.join();
    close(listener_);
    std::lock_guard lock(mutex_);
    for (std::thread& carrier : carriers_) carrier.join();
}

void DelayRelay::accept_connections() {
    while (!stopping_) {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = loopback(target_port_);
        if (upstream < 0 || connect(upstream, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            close(client);
            if (upstream >= 0) close(upstream);
            continue;
        }
        no_delay(client);
        no_delay(upstream);
        ++connections_;
        std::lock_guard lock(mutex_);
        const Clock::time_point opened = Clock::now();
        carriers_.emplace_back([this, client, upstream, opened] { carry(client, upstream, opened); });
    }
}

// Both directions in one loop: read what arrives, stamp it due one_way_ later,
// send what is due. The kernel completes TCP's own handshake at once, so the
// client's first bytes wait a round trip more, as they would behind SYN and
// SYN-ACK; after that every handshake (TLS) and request pays its round trips.
void DelayRelay::carry(int client, int upstream, Clock::time_point opened) {
    Lane lanes[2] = {{client, upstream, {}}, {upstream, client, {}}};
    bool first_from_client = true;
    char buffer[65536];
    while (!stopping_ && !(lanes[0].done && lanes[1].done)) {
        const Clock::time_point now = Clock::now();
        Clock::duration wait = std::chrono::milliseconds(50);  // also how soon stopping_ is seen
        for (const Lane& lane : lanes)
            if (!lane.queue.empty()) wait = std::min(wait, lane.queue.front().due - now);
        const auto nanos =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(wait, Clock::duration::zero()));
        const timespec timeout{static_cast<time_t>(nanos.count() / 1'000'000'000),
                               static_cast<long>(nanos.count() % 1'000'000'000)};
        pollfd fds[2];
        for (int i = 0; i < 2; ++i) fds[i] = {lanes[i].from, static_cast<short>(lanes[i].reading ? POLLIN : 0), 0};
        ppoll(fds, 2, &timeout, nullptr);
        const Clock::time_point arrived = Clock::now();
        for (int i = 0; i < 2; ++i) {
            if (!lanes[i].reading || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            Clock::time_point due = arrived + one_way_;
            if (i == 0 && first_from_client) {
                due = std::max(arrived, opened + 2 * one_way_) + one_way_;
                first_from_client = false;
            }
            const ssize_t n = recv(lanes[i].from, buffer, sizeof buffer, 0);
            if (n > 0) {
                lanes[i].queue.push_back({due, std::string(buffer, static_cast<std::size_t>(n))});
            } else {
                lanes[i].queue.push_back({due, {}});
                lanes[i].reading = false;
            }
        }
        const Clock::time_point after = Clock::now();
        if (!lanes[0].deliver(after) || !lanes[1].deliver(after)) break;
    }
    close(client);
    close(upstream);
}

}  // namespace bench
