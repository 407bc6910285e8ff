#include "relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vocix::test {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

int listen_on_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in address = loopback(port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int connect_to_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in address = loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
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

constexpr std::size_t initial_window = 10 * 1460;  // ten segments of a 1,500-byte packet

// One direction of a connection.
struct Lane {
    int from, to;
    std::deque<Chunk> queue;
    bool reading = true;  // `from` has not ended yet
    bool done = false;    // the end has been passed on
    // The sender's congestion window, when one is kept.
    std::size_t window = initial_window;
    std::deque<std::pair<Clock::time_point, std::size_t>> in_flight{};  // when acknowledged, how many bytes
    std::size_t in_flight_bytes = 0;
    Clock::time_point last_sent{};

    // Queues `bytes`, ready to leave at `ready`, as the window lets them out.
    void send_windowed(Clock::time_point ready, const std::string& bytes, std::chrono::microseconds one_way) {
        Clock::time_point t = std::max(ready, last_sent);
        const auto timeout = 2 * one_way + std::chrono::milliseconds(200);
        for (std::size_t at = 0; at < bytes.size();) {
            while (!in_flight.empty() && in_flight.front().first <= t) {
                window += in_flight.front().second;  // slow start: one more segment for each acknowledged
                in_flight_bytes -= in_flight.front().second;
                in_flight.pop_front();
            }
            if (in_flight.empty() && t - last_sent > timeout) window = initial_window;
            if (in_flight_bytes >= window) {
                t = in_flight.front().first;
                continue;
            }
            const std::size_t n = std::min(bytes.size() - at, window - in_flight_bytes);
            queue.push_back({t + one_way, bytes.substr(at, n)});
            in_flight.emplace_back(t + 2 * one_way, n);
            in_flight_bytes += n;
            last_sent = t;
            at += n;
        }
    }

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

// A connection carried: the client's lane to the target and back.
struct Link {
    Link(int client, int upstream) : lanes{{client, upstream, {}}, {upstream, client, {}}}, opened(Clock::now()) {}
    ~Link() {
        close(lanes[0].from);
        close(lanes[1].from);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    Lane lanes[2];  // from the client, from the target
    Clock::time_point opened;
    bool first_from_client = true;
};

}  // namespace

Relay::Relay(int target_port, std::chrono::microseconds one_way, bool tcp_window)
    : target_port_(target_port), one_way_(one_way), tcp_window_(tcp_window) {
    listener_ = listen_on_loopback(0);
    if (listener_ < 0) throw std::runtime_error("relay: cannot listen on loopback");
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
    stopping_ = true;
    thread_.join();
    if (listener_ >= 0) close(listener_);
}

void Relay::set_open(bool open) {
    want_open_ = open;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (is_open_ != open && !failed_ && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (is_open_ != open || failed_)
        throw std::runtime_error("relay: cannot " + std::string(open ? "reopen" : "shut") + " port " +
                                 std::to_string(port_));
}

// One loop for every connection: read what arrives, stamp it due one_way_
// later, send what is due. The kernel completes TCP's own handshake at once,
// so a client's first bytes wait a round trip more, as they would behind SYN
// and SYN-ACK; after that every handshake (TLS) and request pays its round trips.
void Relay::run() {
    std::vector<std::unique_ptr<Link>> links;
    char buffer[64 * 1024];
    while (!stopping_) {
        if (want_open_ != is_open_) {
            if (want_open_) {
                listener_ = listen_on_loopback(port_);
                if (listener_ < 0) {
                    failed_ = true;
                    return;
                }
            } else {
                close(listener_);
                listener_ = -1;
                links.clear();
            }
            is_open_ = want_open_.load();
        }

        const Clock::time_point now = Clock::now();
        Clock::duration wait = std::chrono::milliseconds(10);  // also how soon a change or the end is seen
        for (const auto& link : links)
            for (const Lane& lane : link->lanes)
                if (!lane.queue.empty()) wait = std::min(wait, lane.queue.front().due - now);
        const auto nanos =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(wait, Clock::duration::zero()));
        const timespec timeout{static_cast<time_t>(nanos.count() / 1'000'000'000),
                               static_cast<long>(nanos.count() % 1'000'000'000)};
        // The listener first, then each link's two lanes; a lane that has ended is not polled.
        std::vector<pollfd> fds;
        fds.push_back({listener_, POLLIN, 0});
        for (const auto& link : links)
            for (const Lane& lane : link->lanes) fds.push_back({lane.reading ? lane.from : -1, POLLIN, 0});
        ppoll(fds.data(), fds.size(), &timeout, nullptr);

        const Clock::time_point arrived = Clock::now();
        for (std::size_t i = 0; i < links.size(); ++i) {
            Link& link = *links[i];
            for (int side = 0; side < 2; ++side) {
                Lane& lane = link.lanes[side];
                if (!lane.reading || (fds[1 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                Clock::time_point ready = arrived;
                if (side == 0 && link.first_from_client) {
                    ready = std::max(arrived, link.opened + 2 * one_way_);
                    link.first_from_client = false;
                }
                const ssize_t n = recv(lane.from, buffer, sizeof buffer, 0);
                if (n > 0 && tcp_window_) {
                    lane.send_windowed(ready, std::string(buffer, static_cast<std::size_t>(n)), one_way_);
                } else if (n > 0) {
                    lane.queue.push_back({ready + one_way_, std::string(buffer, static_cast<std::size_t>(n))});
                } else {
                    // The end follows what is queued.
                    const Clock::time_point due =
                        std::max(ready + one_way_, lane.queue.empty() ? Clock::time_point{} : lane.queue.back().due);
                    lane.queue.push_back({due, {}});
                    lane.reading = false;
                }
            }
        }
        const Clock::time_point after = Clock::now();
        std::erase_if(links, [&](const std::unique_ptr<Link>& link) {
            const bool delivered = link->lanes[0].deliver(after) && link->lanes[1].deliver(after);
            return !delivered || (link->lanes[0].done && link->lanes[1].done);
        });

        // After the links: a new one has no entry in `fds`.
        if (listener_ >= 0 && (fds[0].revents & POLLIN)) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int upstream = connect_to_loopback(target_port_);
            if (upstream < 0) {
                close(client);
                continue;
            }
            no_delay(client);
            no_delay(upstream);
            ++connections_;
            links.push_back(std::make_unique<Link>(client, upstream));
        }
    }
}

}  // namespace vocix::test
