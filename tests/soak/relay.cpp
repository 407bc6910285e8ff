/*
 * Forwards bytes both ways between loopback clients and a target port, and can close and retake
 * its own port on request. One thread does all the socket work in a poll loop; other threads only
 * set atomic flags, which the loop looks at on each turn. set_open states a wish in want_open_ and
 * waits for the loop to confirm it in is_open_. The listener and the links belong to that thread
 * from its start until the destructor has joined it.
 */
#include "relay.h"

#include "harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace vocix::soak {
namespace {

using namespace std::chrono_literals;

int listen_on_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int yes = 1;
    // Without SO_REUSEADDR, retaking the same port after a shut could fail while old connections
    // linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int connect_to_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error instead of a SIGPIPE that would end the process.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Moves what `from` has to `to`; false when the link is over.
bool pass(short revents, int from, int to) {
    // No event leaves the link alone. A hang-up or error also sets revents, and recv then returns
    // 0 or less, which ends the link. Input beyond 64 KB stays in the socket for the next poll.
    if (revents == 0) return true;
    char buffer[64 * 1024];
    const ssize_t n = recv(from, buffer, sizeof buffer, 0);
    return n > 0 && write_all(to, buffer, static_cast<std::size_t>(n));
}

}  // namespace

Relay::Relay(int target_port) : target_port_(target_port) {
    // Port 0 lets the kernel pick a free port; getsockname then tells which, and every reopening
    // uses that number again.
    listener_ = listen_on_loopback(0);
    if (listener_ < 0) throw std::runtime_error("relay: cannot listen on loopback");
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because run() reads listener_ and port_ without a lock.
    thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
    stopping_ = true;
    thread_.join();
    drop_links();
    if (listener_ >= 0) close(listener_);
}

void Relay::set_open(bool open) {
    want_open_ = open;
    // The loop normally sees the wish within one 10 ms poll. failed_ is never cleared, as the
    // thread has ended by then, so each later call throws too.
    if (!test::wait_until([&] { return is_open_ == open || failed_; }, 5s) || failed_)
        throw std::runtime_error("relay: cannot " + std::string(open ? "reopen" : "shut") + " port " +
                                 std::to_string(port_));
}

void Relay::drop_links() {
    for (const Link& link : links_) {
        close(link.client);
        close(link.upstream);
    }
    links_.clear();
}

void Relay::run() {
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
                drop_links();
            }
            // Set only after the port and links have changed, so a caller released by is_open_
            // finds the new state in force.
            is_open_ = want_open_.load();
        }
        std::vector<pollfd> fds;
        if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
        for (const Link& link : links_) {
            fds.push_back({link.client, POLLIN, 0});
            fds.push_back({link.upstream, POLLIN, 0});
        }
        // The 10 ms timeout bounds how long a changed flag goes unseen on an idle relay. When
        // shut, `fds` is empty and poll merely sleeps.
        if (poll(fds.data(), fds.size(), 10) <= 0) continue;
        const bool knocked = listener_ >= 0 && (fds[0].revents & POLLIN);
        std::vector<Link> kept;
        // Link i has its client at `at` and its upstream at `at + 1`, after the listener's entry
        // if there is one: with the listener open, link 1 uses entries 3 and 4.
        for (std::size_t i = 0, at = listener_ >= 0 ? 1 : 0; i < links_.size(); ++i, at += 2) {
            const Link link = links_[i];
            // If either direction is over, both sockets are closed.
            const bool ok = pass(fds[at].revents, link.client, link.upstream) &&
                            pass(fds[at + 1].revents, link.upstream, link.client);
            if (ok) {
                kept.push_back(link);
            } else {
                close(link.client);
                close(link.upstream);
            }
        }
        links_.swap(kept);
        if (knocked) accept_one();  // after the passes: the new link has no entry in `fds`
    }
}

void Relay::accept_one() {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int upstream = connect_to_loopback(target_port_);
    // With the target unreachable, the client is accepted and then closed at once, not refused.
    if (upstream < 0) {
        close(client);
        return;
    }
    links_.push_back({client, upstream});
}

}  // namespace vocix::soak
