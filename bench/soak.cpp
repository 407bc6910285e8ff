// Soak: one long-lived vocix drives a few hundred commands (T, F1, 1, 2, 3 and
// Space) against the loopback fake, with service failures mixed in, and must
// end with no growth in resident memory or open files, no crash and no
// temp.mp3 that was ever anything but a whole answer of the fake.
//
// Usage: vocix_soak [COMMANDS]   (default 300; exit status 0 when every check held)
//
// Failures: the fake answers HTTP 500 or an HTML page (status 200) to either
// service. A closed port: both service URLs point at a small loopback relay in
// front of the fake; the relay either forwards, or shuts its listening socket
// and drops the connections it carries, so that vocix meets "connection
// refused" on the same URL it uses for the good answers.
#include "fake_services.h"
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vocix::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// The relay: a loopback port that forwards to the fake, or refuses.

int listen_on_loopback(int port) {
    // Port 0 lets the kernel pick a free port, which the caller reads back with getsockname; any
    // other value asks for exactly that port. Returns a listening descriptor the caller must
    // close, or -1 with nothing left open.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int yes = 1;
    // The relay closes its listener and later binds the same port again. Connections it dropped
    // may still linger in TIME_WAIT on that port, and without SO_REUSEADDR the second bind could
    // fail because of them.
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

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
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

// send may take fewer bytes than asked, so the loop goes on from where it stopped until all are
// sent. MSG_NOSIGNAL turns a write to a closed peer into a false result, where SIGPIPE would end
// the whole soak.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One thread owns the sockets once it runs. Other threads speak to it through the atomics:
// want_open_ is the request, is_open_ the state in force, failed_ says the port could not be bound
// again, and stopping_ ends the loop.
class Relay {
public:
    explicit Relay(int target_port) : target_port_(target_port) {
        // The listener is opened here and not in the thread, so that port_ is known before url()
        // is used and a failure reaches the caller as an exception.
        listener_ = listen_on_loopback(0);
        if (listener_ < 0) throw std::runtime_error("relay: cannot listen on loopback");
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, when listener_ and port_ are set, because run() uses both from its first
        // turn.
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stopping_ = true;
        // The join comes before the sockets are closed: links_ and listener_ have no lock, and
        // until then the relay's thread may be using them.
        thread_.join();
        drop_links();
        if (listener_ >= 0) close(listener_);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // Returns once the change is in force: open forwards, shut refuses.
    void set_open(bool open) {
        // Only the wish is stored here; run() carries it out at the start of a turn and confirms
        // it in is_open_. Waiting for that keeps the next key press from meeting the relay in its
        // former state.
        want_open_ = open;
        // failed_ ends the wait early when the port cannot be bound again, and is tested once more
        // after it, since the wait counts as successful in that case too.
        if (!wait_until([&] { return is_open_ == open || failed_; }, 5s) || failed_)
            throw std::runtime_error("relay: cannot " + std::string(open ? "reopen" : "shut") + " port " +
                                     std::to_string(port_));
    }

private:
    struct Link {
        int client, upstream;
    };

    // Closes both ends of each link. Called from the relay's thread, or from the destructor after
    // that thread has been joined, so links_ needs no lock.
    void drop_links() {
        for (const Link& link : links_) {
            close(link.client);
            close(link.upstream);
        }
        links_.clear();
    }

    // Each turn first applies a requested change of state, then waits for traffic. A failure to
    // reopen the port ends the thread, leaving set_open to report it through failed_.
    void run() {
        while (!stopping_) {
            if (want_open_ != is_open_) {
                if (want_open_) {
                    // The same port as before, because vocix was given its URLs once, at its
                    // start.
                    listener_ = listen_on_loopback(port_);
                    if (listener_ < 0) {
                        failed_ = true;
                        return;
                    }
                } else {
                    // Closing the listener makes new connections refused, but a connection kept
                    // alive from an earlier command would still reach the fake. Dropping the links
                    // as well forces vocix to connect again and so to meet the refusal.
                    close(listener_);
                    listener_ = -1;
                    drop_links();
                }
                // Stored after the sockets have been opened or closed, because set_open returns as
                // soon as it sees this value.
                is_open_ = want_open_.load();
            }
            std::vector<pollfd> fds;
            if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
            for (const Link& link : links_) {
                fds.push_back({link.client, POLLIN, 0});
                fds.push_back({link.upstream, POLLIN, 0});
            }
            // The 10 ms limit bounds how long an idle relay takes to notice want_open_ or
            // stopping_. With the port shut there are no descriptors to watch, and poll then
            // serves as a plain sleep.
            if (poll(fds.data(), fds.size(), 10) <= 0) continue;
            std::size_t at = 0;
            if (listener_ >= 0 && (fds[at++].revents & POLLIN)) accept_one();
            std::vector<Link> kept;
            for (std::size_t i = 0; i < links_.size(); ++i, at += 2) {
                const Link link = links_[i];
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
        }
    }

    // Each client gets its own connection to the target. If that cannot be made, the client is
    // closed at once: it sees a connection that ends, not one that is refused.
    void accept_one() {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        const int upstream = connect_to_loopback(target_port_);
        if (upstream < 0) {
            close(client);
            return;
        }
        links_.push_back({client, upstream});
    }

    // Moves what `from` has to `to`; false when the link is over.
    static bool pass(short revents, int from, int to) {
        // No events means nothing to do and the link lives on. Any other event, a hangup or error
        // included, leads to recv, whose 0 or -1 then reports the end of the link. An end in one
        // direction therefore closes both.
        if (revents == 0) return true;
        char buffer[64 * 1024];
        const ssize_t n = recv(from, buffer, sizeof buffer, 0);
        return n > 0 && write_all(to, buffer, static_cast<std::size_t>(n));
    }

    int target_port_;
    int port_ = 0;
    int listener_ = -1;
    std::vector<Link> links_;  // touched by the relay's thread only, once it runs
    std::atomic<bool> want_open_{true}, is_open_{true}, failed_{false}, stopping_{false};
    std::thread thread_;
};

// ---------------------------------------------------------------------------
// The disk driver's output, read as it grows: when was something last audible?

class AudioWatch {
public:
    explicit AudioWatch(fs::path raw) : raw_(std::move(raw)) {}
    ~AudioWatch() {
        if (fd_ >= 0) close(fd_);
    }

    // Reads what was appended since the last call, starting at size_, which counts the bytes
    // already examined. The file may not exist before the first sound device opens, so opening is
    // tried again on each call until it succeeds.
    void update() {
        if (fd_ < 0) fd_ = open(raw_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return;
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = pread(fd_, buffer, sizeof buffer, static_cast<off_t>(size_));
            if (n <= 0) break;
            // Whole samples only; a torn one is read again next time.
            const std::size_t whole = static_cast<std::size_t>(n) & ~std::size_t{1};
            for (std::size_t i = 0; i < whole; i += 2) {
                // Copied with memcpy because the char buffer need not be aligned for a 16-bit
                // read.
                std::int16_t sample;
                std::memcpy(&sample, buffer + i, 2);
                // last_audible_ is a byte offset into the whole file, not a time. With size_ at
                // 1000 and a loud sample at i = 6 it becomes 1006.
                if (std::abs(sample) > audible_level) last_audible_ = size_ + i;
            }
            size_ += whole;
            // A single trailing byte gives n = 1 and whole = 0. size_ then stays where it is, and
            // without this break the loop would read that same byte for as long as the file did
            // not grow.
            if (whole == 0) break;
        }
    }
    // A position in the output to compare later sounds against. It reads up to the end first, so
    // that sound already written does not count as coming after the mark.
    std::uint64_t mark() {
        update();
        return size_;
    }
    // `none` is the largest 64-bit value and would pass the first comparison with any mark, so it
    // has to be ruled out separately.
    bool heard_since(std::uint64_t mark) const { return last_audible_ >= mark && last_audible_ != none; }
    // Measured in audio written, not on the clock, and only up to the last update(), so callers
    // update first. Before anything audible the quiet is counted from the start of the file.
    double quiet_seconds() const {
        const std::uint64_t since = last_audible_ == none ? 0 : last_audible_;
        return double(size_ - since) / bytes_per_second;
    }
    // The offsets are unsigned: `to` must not lie before `from`, or the difference wraps to a huge
    // number.
    double seconds_between(std::uint64_t from, std::uint64_t to) const { return double(to - from) / bytes_per_second; }
    std::uint64_t last_audible() const { return last_audible_; }

private:
    static constexpr int audible_level = 300;
    // Four bytes a frame, that is two samples of the 16 bits update() reads. A pause of 0.5 s is
    // thus 2 * output_rate bytes.
    static constexpr double bytes_per_second = 4.0 * output_rate;
    static constexpr std::uint64_t none = ~std::uint64_t{0};
    fs::path raw_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t last_audible_ = none;
};

// ---------------------------------------------------------------------------
// What is measured of the running program.

// A field of /proc/PID/status given in kB ("VmRSS:", "RssAnon:"), in MB.
double status_mb(pid_t pid, const std::string& field) {
    // The field is given with its colon and matched at the start of a line. stod skips the blanks
    // after it and stops at the unit, so "VmRSS:   20480 kB" gives 20480 and, divided by 1024, 20
    // MB. The result is -1 when the process or the field is gone.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
    return -1;
}
double rss_mb(pid_t pid) { return status_mb(pid, "VmRSS:"); }
// RssAnon is the part of the resident memory not backed by files. It holds stacks and other
// private pages as well as the heap, and is already contained in VmRSS.
double heap_mb(pid_t pid) { return status_mb(pid, "RssAnon:"); }

// One "number -> target" text for each open descriptor. The error code makes a process that is
// already gone yield an empty list instead of an exception at the opening of the directory.
std::vector<std::string> open_fds(pid_t pid) {
    std::vector<std::string> fds;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code link_error;
        // A descriptor may be closed between the listing and this call; it is then kept with "?"
        // as its target.
        const fs::path target = fs::read_symlink(entry.path(), link_error);
        fds.push_back(entry.path().filename().string() + " -> " + (link_error ? "?" : target.string()));
    }
    return fds;
}

// A newline at the end adds no empty line, while a last line without one still counts: "a\nb" and
// "a\nb\n" both give two lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// ---------------------------------------------------------------------------
// The commands and the answers the fake gives them.

enum class Key { t, f1, one, two, three, space };
// A step has one of these at most. The tts_ values spoil synthesis, the asr_ values spoil
// recognition, and closed cuts off both services at the relay.
enum class Fault { none, tts_500, tts_html, tts_huge, asr_500, asr_html, asr_huge, closed };

bool synthesis_fault(Fault fault) {
    return fault == Fault::tts_500 || fault == Fault::tts_html || fault == Fault::tts_huge;
}
// What the fake's recogniser claims to have understood. run() expects one synthesis request after
// text, two after either reply_ value and none after nothing, provided no failure is mixed in.
enum class Heard { text, reply_123, reply_birthday, nothing };

const char* key_name(Key key) {
    switch (key) {
        case Key::t: return "t";
        case Key::f1: return "F1";
        case Key::one: return "1";
        case Key::two: return "2";
        case Key::three: return "3";
        case Key::space: return "space";
    }
    return "?";
}

const char* fault_name(Fault fault) {
    switch (fault) {
        case Fault::none: return "none";
        case Fault::tts_500: return "synthesis HTTP 500";
        case Fault::tts_html: return "synthesis HTML page";
        case Fault::tts_huge: return "synthesis answer over 8 MB";
        case Fault::asr_500: return "recognition HTTP 500";
        case Fault::asr_html: return "recognition HTML page";
        case Fault::asr_huge: return "recognition answer over 1 MB";
        case Fault::closed: return "closed port";
    }
    return "?";
}

// heard matters for Space alone, and there only if recognition gets through: answer() lets an asr_
// fault take its place, and a closed port keeps any answer from arriving.
struct Step {
    Key key;
    Fault fault = Fault::none;
    Heard heard = Heard::text;
};

// splitmix64: the same sequence on every machine and library.
class Sequence {
public:
    // state_ starts from a fixed value, so that the plan for a given number of commands is the
    // same in each run and a failure at command N can be met again.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // A value from 0 to n - 1; n must not be 0. The slight bias of the remainder is of no weight
    // for such small n.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

private:
    std::uint64_t state_ = 20240601;
};

// Must equal the number of steps written out at the head of make_plan, since main takes its first
// measurements once this many commands have passed.
constexpr std::size_t warm_up_commands = 22;

// The first commands visit every key and every failure once, so that the
// memory measured after them already holds every lazy allocation; the last of
// them and the last command are a good key 1, so that both measurements see
// the same state (one kept-alive connection, no music loaded). The rest is random:
// a key out of six, and for the keys that reach a service a failure 3 times
// in 8 (about 1 command in 4 overall).
std::vector<Step> make_plan(std::size_t count) {
    std::vector<Step> plan = {
        {Key::t},
        {Key::f1},
        {Key::one},
        {Key::two},
        {Key::three},
        {Key::space, Fault::none, Heard::text},
        {Key::space, Fault::none, Heard::reply_123},
        {Key::space, Fault::none, Heard::reply_birthday},
        {Key::space, Fault::none, Heard::nothing},
        {Key::one, Fault::tts_500},
        {Key::two, Fault::tts_html},
        {Key::three, Fault::tts_huge},
        {Key::three, Fault::closed},
        {Key::space, Fault::asr_500},
        {Key::space, Fault::asr_html},
        {Key::space, Fault::asr_huge},
        {Key::space, Fault::closed},
        {Key::space, Fault::tts_500, Heard::text},
        {Key::space, Fault::tts_html, Heard::reply_123},
        {Key::two, Fault::closed},
        {Key::f1},
        {Key::one},
    };
    Sequence random;
    constexpr Key keys[] = {Key::t, Key::f1, Key::one, Key::two, Key::three, Key::space};
    constexpr Fault speech_faults[] = {Fault::tts_500, Fault::tts_html, Fault::tts_huge, Fault::closed};
    constexpr Fault voice_faults[] = {Fault::tts_500, Fault::tts_html, Fault::tts_huge, Fault::asr_500,
                                      Fault::asr_html,  Fault::asr_huge, Fault::closed};
    // Text stands here twice, which makes it 2 draws in 5 and the others 1 in 5 each.
    constexpr Heard heards[] = {Heard::text, Heard::text, Heard::reply_123, Heard::reply_birthday, Heard::nothing};
    while (plan.size() < count) {
        // All choices come from one sequence and a step takes a varying number of draws, so adding
        // or removing a draw anywhere in this loop changes the steps that follow.
        Step step{keys[random.below(6)]};
        const bool networked = step.key != Key::t && step.key != Key::f1;
        if (networked && random.below(8) < 3)
            step.fault = step.key == Key::space ? voice_faults[random.below(std::size(voice_faults))]
                                                : speech_faults[random.below(std::size(speech_faults))];
        // heard is drawn even when the chosen failure will hide it, for example with a closed
        // port.
        if (step.key == Key::space) {
            step.heard = heards[random.below(5)];
            // A failing synthesis is met by the echo, so something must have been heard.
            if (synthesis_fault(step.fault) && step.heard == Heard::nothing)
                step.heard = Heard::text;
        }
        plan.push_back(step);
    }
    plan.resize(count);
    // This replaces whatever was drawn last. A count equal to the warm-up already ends in a good
    // key 1.
    if (count > warm_up_commands) plan.back() = {Key::one};
    return plan;
}

// Two JSON documents on two lines: an empty result first, then the one that carries the text. The
// text is inserted without escaping, so it must contain no quotes or backslashes.
std::string recognised(const std::string& text) {
    return "{\"result\":[]}\n{\"result\":[{\"alternative\":[{\"transcript\":\"" + text +
           "\",\"confidence\":0.9}],\"final\":true}],\"result_index\":0}\n";
}

const char* heard_text(Heard heard) {
    switch (heard) {
        case Heard::text: return "你好嗎";
        case Heard::reply_123: return "123";
        case Heard::reply_birthday: return "生日快樂";
        case Heard::nothing: return "";
    }
    return "";
}

// ---------------------------------------------------------------------------
// Watches temp.mp3 and t1.mp3 while commands run: each, whenever it exists,
// must be one whole answer of the fake.

class FileSampler {
public:
    // `whole` lists the complete contents a file may have. The thread starts in the constructor's
    // body, after all members exist, and reads the set without a lock because nothing changes it
    // afterwards.
    FileSampler(fs::path dir, std::set<std::string> whole) : dir_(std::move(dir)), whole_(std::move(whole)) {
        thread_ = std::thread([this] { run(); });
    }
    ~FileSampler() {
        stopping_ = true;
        thread_.join();
    }
    FileSampler(const FileSampler&) = delete;
    FileSampler& operator=(const FileSampler&) = delete;

    // Counts files read, not rounds: a round that finds both files adds 2, one that finds neither
    // adds nothing.
    long samples() const { return samples_; }
    // Returns a copy made under the lock, since the sampling thread may be adding to the list
    // meanwhile.
    std::vector<std::string> faults() const {
        std::lock_guard lock(mutex_);
        return faults_;
    }

private:
    void run() {
        while (!stopping_) {
            for (const char* name : {"temp.mp3", "t1.mp3"}) {
                std::ifstream in(dir_ / name, std::ios::binary);
                // A file that does not exist yet is no fault; it is simply not sampled this time.
                if (!in) continue;
                std::ostringstream bytes;
                bytes << in.rdbuf();
                ++samples_;
                if (!whole_.contains(bytes.str())) {
                    std::lock_guard lock(mutex_);
                    // A file that stays bad would be noted again every few milliseconds, so the
                    // list stops at 10. The number printed at the end is therefore at most 10.
                    if (faults_.size() < 10)
                        faults_.push_back(std::string(name) + " seen with " + std::to_string(bytes.str().size()) +
                                          " bytes that the fake never served whole");
                }
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    fs::path dir_;
    std::set<std::string> whole_;
    std::atomic<bool> stopping_{false};
    std::atomic<long> samples_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> faults_;
    std::thread thread_;
};

// ---------------------------------------------------------------------------

// SDL's disk audio driver announces itself on stderr each time a device opens;
// it stands in for the sound card in this soak only.
bool disk_driver_notice(const std::string& line) {
    // Just these three notices are let through, the last two by their beginning because a file
    // name follows. Any other line marked CRITICAL still counts as unexpected output.
    return line == "CRITICAL: You are using the SDL disk i/o audio driver!" ||
           line.rfind("CRITICAL:  Reading from file [", 0) == 0 || line.rfind("CRITICAL:  Writing to file [", 0) == 0;
}

// Asks for more than 300 red pixels in the top strip, so that a few stray ones do not pass for the
// menu.
bool menu_shown(const Picture& p) { return p.red_pixels(0, 0, 600, 95) > 300; }
// run() waits for this to reach 0 to know that a voice command has cleared its display.
int red_anywhere(const Picture& p) { return p.red_pixels(0, 0, 600, 400); }

// Owns the whole set-up: the fake, the relay in front of it, the running vocix, and the two
// observers of its sound and files. For each step run() has answer() prepare the services, presses
// the key, waits for the command to finish and compares the effects with what the step should
// cause.
class Soak {
public:
    Soak()
        : beep_(read_file(VOCIX_FIXTURES_DIR "/beep.mp3")),
          boop_(read_file(VOCIX_FIXTURES_DIR "/boop.mp3")),
          relay_(fake_port()),
          dir_(make_workdir("soak")) {
        // The spoken input has to be in the work directory before vocix starts there.
        write_spoken_input(dir_ / "audio-in.raw");
        app_ = std::make_unique<App>(dir_, std::map<std::string, std::string>{
                                               {"VOCIX_TTS_URL", relay_.url("/translate_tts")},
                                               {"VOCIX_ASR_URL", relay_.url("/recognize")},
                                               {"VOCIX_ASR_KEY", "soak-key"}});
        audio_ = std::make_unique<AudioWatch>(app_->audio_out());
        if (!app_->wait_ready()) throw std::runtime_error("vocix did not start: " + app_->err());
        // Started once vocix is ready. The set must hold each body answer() serves as good speech;
        // a new one missing here would be reported as a broken file.
        sampler_ = std::make_unique<FileSampler>(dir_, std::set<std::string>{beep_, boop_});
    }

    // Runs one command to its end and checks what it did; false after a failed check.
    bool run(std::size_t number, const Step& step);

    pid_t pid() const { return app_->pid(); }
    bool alive() { return app_->running(); }
    const fs::path& dir() const { return dir_; }
    const FileSampler& sampler() const { return *sampler_; }
    // Destroys the sampler, which joins its thread. sampler() must not be used after this, so its
    // results have to be fetched first.
    void stop_sampling() { sampler_.reset(); }
    // An empty result means a clean exit with status 0; otherwise the text says what went wrong.
    // No status within 10 s counts as a failure to quit.
    std::string quit() {
        app_->hold("Escape");
        const auto status = app_->wait_exit(10s);
        return status ? (*status == 0 ? "" : "exit status " + std::to_string(*status)) : "did not quit on Escape";
    }
    std::string err_tail() const {
        const auto lines = lines_of(app_->err());
        std::string tail;
        // The last five lines at most: of 12 lines it starts at index 7, and with five or fewer at
        // index 0, where the subtraction would otherwise wrap below zero.
        for (std::size_t i = lines.size() > 5 ? lines.size() - 5 : 0; i < lines.size(); ++i)
            tail += "  " + lines[i] + "\n";
        return tail;
    }
    long executions() const { return executions_; }

private:
    // Takes the digits after the last colon of the URL; stoi stops at the slash, so an ending of
    // ":40123/path" gives 40123. It runs while relay_ is being initialised and needs fake_ to
    // exist by then.
    int fake_port() const {
        const std::string url = fake_.tts_url();
        const auto colon = url.rfind(':');
        return std::stoi(url.substr(colon + 1));
    }

    void answer(const Step& step);
    // Returns false in all cases, so that a check can report and leave run() in one statement.
    bool fail(std::size_t number, const Step& step, const std::string& what) {
        std::cerr << "command " << number << " (" << key_name(step.key) << ", " << fault_name(step.fault)
                  << "): " << what << "\n";
        return false;
    }

    // The order of these members matters: they are built from top to bottom, relay_ asks fake_ for
    // its port, and app_ needs the relay's URLs and the directory.
    FakeServices fake_;
    std::string beep_, boop_;
    Relay relay_;
    fs::path dir_;
    std::unique_ptr<App> app_;
    std::unique_ptr<AudioWatch> audio_;
    std::unique_ptr<FileSampler> sampler_;
    std::mutex served_mutex_;
    std::string last_served_;  // the last MP3 body answered to a synthesis request
    long served_count_ = 0;
    long executions_ = 0;  // runs of keys 1, 2 and 3, counted by requests and lines
};

// Must run before the key goes down. It sets the relay and replaces the handlers of both services
// for each step, so that no failure from the step before lingers. With a closed port the good
// handlers are installed as well, but no request gets to them.
void Soak::answer(const Step& step) {
    relay_.set_open(step.fault != Fault::closed);
    if (step.fault == Fault::tts_500) {
        fake_.answer_tts([](const Recorded&) { return Answer{500, "text/html", "<html>server error</html>"}; });
    } else if (step.fault == Fault::tts_html) {
        fake_.answer_tts(
            [](const Recorded&) { return Answer{200, "text/html", "<html><body>Please try later</body></html>"}; });
    } else if (step.fault == Fault::tts_huge) {
        // Its declared length is over the limit: refused before the body comes.
        fake_.answer_tts([](const Recorded&) { return Answer{.body = std::string(64 << 10, 'x'), .repeat = 129}; });
    } else {
        // Beep and boop in turn, so that every rewrite of temp.mp3 changes it.
        fake_.answer_tts([this](const Recorded&) {
            std::lock_guard lock(served_mutex_);
            // Even counts give beep and odd ones boop, starting with beep. Failing answers do not
            // come through here, so last_served_ stays at the last good speech, which run()
            // compares with the files.
            last_served_ = served_count_++ % 2 ? boop_ : beep_;
            return Answer{200, "audio/mpeg", last_served_};
        });
    }
    if (step.fault == Fault::asr_500) {
        fake_.answer_asr([](const Recorded&) { return Answer{500, "text/html", "<html>server error</html>"}; });
    } else if (step.fault == Fault::asr_html) {
        fake_.answer_asr([](const Recorded&) {
            return Answer{200, "text/html", "<!DOCTYPE html>\n<html><body>We're sorry...</body></html>\n"};
        });
    } else if (step.fault == Fault::asr_huge) {
        fake_.answer_asr([](const Recorded&) {
            // 17 blocks of 64 KiB are 1,114,112 bytes, one block more than 1 MiB (16 blocks). The
            // oversized synthesis answer is built the same way: 129 blocks are 8,454,144 bytes,
            // where 8 MiB is 128.
            return Answer{.content_type = "application/json", .body = std::string(64 << 10, ' '), .repeat = 17};
        });
    } else {
        const std::string body = step.heard == Heard::nothing ? "{\"result\":[]}\n" : recognised(heard_text(step.heard));
        fake_.answer_asr([body](const Recorded&) { return Answer{200, "application/json", body}; });
    }
}

// Works by difference: it notes output, files and request counts, lets the command run, and judges
// only what was added or changed. The notes must therefore be taken after answer() and before the
// key goes down.
bool Soak::run(std::size_t number, const Step& step) {
    answer(step);
    // Only the beginning of the connection error. The rest of the message may vary, for example
    // with the time taken, so lines built from this are compared by their beginning.
    const std::string closed_reason = "Failed to connect to 127.0.0.1 port " + std::to_string(relay_.port());
    const std::string out_before = app_->out(), err_before = app_->err();
    const std::string temp_before = read_file(dir_ / "temp.mp3"), t1_before = read_file(dir_ / "t1.mp3");
    const std::size_t tts_before = fake_.tts_requests().size(), asr_before = fake_.asr_requests().size();
    // Cuts off what was there before and splits the rest. The min keeps substr from throwing
    // should the newer text be the shorter one.
    const auto new_lines = [](const std::string& now, const std::string& before) {
        return lines_of(now.substr(std::min(now.size(), before.size())));
    };
    const auto tts_count = [&] { return fake_.tts_requests().size() - tts_before; };
    const auto asr_count = [&] { return fake_.asr_requests().size() - asr_before; };

    // Hold the key until the command has visibly started (a click, a request or
    // a line), so that it is neither missed nor repeated more than needed.
    const std::uint64_t start_mark = audio_->mark();
    app_->key_down(key_name(step.key));
    const bool started = wait_until(
        [&] {
            audio_->update();
            return audio_->heard_since(start_mark) || tts_count() > 0 || app_->out().size() > out_before.size() ||
                   app_->err().size() > err_before.size() || !app_->running();
        },
        10s);
    // Released before the result is looked at, so that a failed start does not leave the key held
    // down on the display.
    app_->key_up(key_name(step.key));
    if (!started) return fail(number, step, "the key had no effect within 10 s");

    // Wait for the end of the command.
    const bool plays = step.fault == Fault::none && (step.key == Key::one || step.key == Key::three);
    bool ended = true;
    // Key T must produce sound that reaches more than 1.5 s past the mark and is followed by more
    // than 0.6 s of quiet. If the last sound lies 1.0 s after the mark, even a long pause does not
    // yet count as the end.
    if (step.key == Key::t) {
        ended = wait_until(
            [&] {
                audio_->update();
                // heard_since has to come first: it shows that the last sound is not before the
                // mark, which the unsigned subtraction in seconds_between relies on.
                return audio_->heard_since(start_mark) &&
                       audio_->seconds_between(start_mark, audio_->last_audible()) > 1.5 &&
                       audio_->quiet_seconds() > 0.6;
            },
            20s);
    } else if (step.key == Key::space) {
        // A voice command prints "Say ..." and then one line with its outcome. The second line can
        // come before the speech is over, so the wait goes on until the red on the screen is gone.
        ended = wait_until([&] { return new_lines(app_->out(), out_before).size() >= 2 || !app_->running(); }, 30s) &&
                wait_until([&] { return red_anywhere(app_->picture()) == 0 || !app_->running(); }, 30s);
        // The result is ignored on purpose: this only lets sound die down before the next command,
        // and lingering sound is no failure here.
        if (ended) wait_until([&] { audio_->update(); return audio_->quiet_seconds() > 0.2; }, 5s);
    } else if (plays) {
        ended = wait_until([&] { return tts_count() > 0 || !app_->running(); }, 10s);
        // Marked after the request was seen, so that a sound made before it is not taken for the
        // speech. The playback then counts as over after more than 0.5 s of quiet.
        const std::uint64_t request_mark = audio_->mark();
        ended = ended && wait_until(
                             [&] {
                                 audio_->update();
                                 return (audio_->heard_since(request_mark) && audio_->quiet_seconds() > 0.5) ||
                                        !app_->running();
                             },
                             15s);
    } else if (step.key == Key::f1) {
        ended = wait_until([&] { audio_->update(); return audio_->quiet_seconds() > 0.2; }, 5s) &&
                wait_until([&] { return menu_shown(app_->picture()); }, 5s);
    } else {
        // Key 2, or a failing 1 or 3: a line on stdout or stderr ends it.
        ended = wait_until([&] {
            return (step.fault == Fault::none ? app_->out().size() > out_before.size()
                                              : app_->err().size() > err_before.size()) ||
                   !app_->running();
        });
        std::this_thread::sleep_for(150ms);  // repeats while the key was held
        wait_until([&] { audio_->update(); return audio_->quiet_seconds() > 0.2; }, 5s);
    }
    // Tested before `ended`, because most of the waits above also stop when the program dies; the
    // report then names the real cause and not a timeout.
    if (!app_->running()) return fail(number, step, "vocix ended");
    if (!ended) return fail(number, step, "the command did not end in time");

    // What it did.
    const std::vector<std::string> out = new_lines(app_->out(), out_before);
    std::vector<std::string> err;
    for (const auto& line : new_lines(app_->err(), err_before))
        if (!disk_driver_notice(line)) err.push_back(line);
    // Read once here, so that the checks below and the text of describe() speak of the same
    // numbers.
    const std::size_t tts = tts_count(), asr = asr_count();
    const std::string temp_now = read_file(dir_ / "temp.mp3"), t1_now = read_file(dir_ / "t1.mp3");
    std::string served;
    {
        // The fake's handler may write last_served_ while answering a request, hence a copy under
        // the lock.
        std::lock_guard lock(served_mutex_);
        served = last_served_;
    }
    const auto all_lines = [](const std::vector<std::string>& lines, const std::string& prefix) {
        for (const auto& line : lines)
            if (line.rfind(prefix, 0) != 0) return false;
        return true;
    };
    const auto describe = [&] {
        std::string text = "stdout [";
        for (const auto& line : out) text += " \"" + line + "\"";
        text += " ] stderr [";
        for (const auto& line : err) text += " \"" + line + "\"";
        return text + " ] synthesis requests " + std::to_string(tts) + ", recognition requests " + std::to_string(asr);
    };
    const bool tts_fault = synthesis_fault(step.fault);
    // The last case covers the closed port. It is also what steps without a synthesis failure get,
    // but those do not use the text.
    const std::string tts_reason = step.fault == Fault::tts_500    ? "speech synthesis failed: HTTP 500"
                                   : step.fault == Fault::tts_html ? "speech synthesis failed: the answer is not MP3 audio (text/html)"
                                   : step.fault == Fault::tts_huge ? "speech synthesis failed: the answer is larger than 8 MB"
                                                                   : "speech synthesis failed: " + closed_reason;

    // T and F1 are local commands: no output, no request to either service, and both speech files
    // as they were.
    if (step.key == Key::t || step.key == Key::f1) {
        if (!out.empty() || !err.empty() || tts || asr) return fail(number, step, "unexpected " + describe());
        if (temp_now != temp_before || t1_now != t1_before) return fail(number, step, "a speech file changed");
    } else if (step.key == Key::space) {
        const std::string text = heard_text(step.heard);
        std::vector<std::string> want_out = {"Say ..."};
        // With the port closed the request is stopped at the relay, so the fake counts none
        // although vocix tried.
        std::size_t want_tts = 0, want_asr = step.fault == Fault::closed ? 0 : 1;
        std::vector<std::string> want_err;
        if (step.fault == Fault::asr_500) {
            want_out.push_back("No response : recognition request failed: HTTP 500");
        } else if (step.fault == Fault::asr_html) {
            want_out.push_back("No response : recognition answer is not valid JSON");
        } else if (step.fault == Fault::asr_huge) {
            want_out.push_back("No response : recognition request failed: the answer is larger than 1 MB");
        } else if (step.fault == Fault::closed) {
            want_out.push_back("No response : recognition request failed: " + closed_reason);
        } else if (step.heard == Heard::nothing) {
            want_out.push_back("x");
        } else {
            want_out.push_back(text);
            // Text is echoed, which takes one synthesis; the two reply phrases take a second one
            // for the reply. If synthesis fails, the echo fails first and nothing more is asked
            // for: reply_123 with an HTML page expects 1 request, not 2.
            want_tts = tts_fault ? 1 : (step.heard == Heard::text ? 1 : 2);
            if (tts_fault) want_err.push_back(tts_reason);
        }
        bool same = out.size() == want_out.size() && err.size() == want_err.size() && tts == want_tts && asr == want_asr;
        for (std::size_t i = 0; same && i < out.size(); ++i)
            same = step.fault == Fault::closed && i == 1 ? out[i].rfind(want_out[i], 0) == 0 : out[i] == want_out[i];
        for (std::size_t i = 0; same && i < err.size(); ++i) same = err[i] == want_err[i];
        if (!same) return fail(number, step, "unexpected " + describe());
        // After two requests temp.mp3 must hold the second answer, which differs from the first
        // because beep and boop alternate. If nothing was spoken, the file must be untouched.
        const bool spoke = want_tts > 0 && !tts_fault;
        if (spoke ? temp_now != served : temp_now != temp_before)
            return fail(number, step, "temp.mp3 is not the speech last served");
    } else {
        // Keys 1, 2 and 3. A key that fails at once repeats while held: count by requests or lines.
        const bool writes_t1 = step.key == Key::two;
        if (step.fault == Fault::none) {
            // Key 2 prints a line for each run, so its lines are the count; keys 1 and 3 are
            // counted by requests. Requiring tts == runs below then ties key 2's lines to its
            // requests, while key 3 must have printed as many lines as it made requests.
            const std::size_t runs = writes_t1 ? out.size() : tts;
            executions_ += static_cast<long>(runs);
            const bool lines_ok = step.key == Key::one ? out.empty()
                                                       : (out.size() == runs && all_lines(out, writes_t1 ? "t1.mp3" : "test...."));
            if (runs == 0 || tts != runs || !err.empty() || asr || !lines_ok)
                return fail(number, step, "unexpected " + describe());
            // Key 2 writes t1.mp3 and must leave temp.mp3 alone; for keys 1 and 3 it is the other
            // way round.
            if (writes_t1 ? (t1_now != served || temp_now != temp_before) : (temp_now != served || t1_now != t1_before))
                return fail(number, step, "the speech file is not the speech last served");
        } else {
            // Each failed run leaves exactly one line on stderr, which gives the count. Three
            // repeats thus need three lines and three requests, or no request at all when the port
            // is closed.
            const std::size_t runs = err.size();
            executions_ += static_cast<long>(runs);
            const bool counted = step.fault == Fault::closed ? tts == 0 : tts == runs;
            // Key 3 prints its line before the synthesis is known to have failed, so it appears
            // here too; keys 1 and 2 must print nothing on stdout.
            const bool lines_ok = step.key == Key::three ? out.size() == runs && all_lines(out, "test....") : out.empty();
            if (runs == 0 || !counted || asr || !lines_ok) return fail(number, step, "unexpected " + describe());
            for (const auto& line : err)
                if (step.fault == Fault::closed ? line.rfind(tts_reason, 0) != 0 : line != tts_reason)
                    return fail(number, step, "unexpected " + describe());
            // A failed synthesis must leave the earlier speech in place, neither emptied nor
            // partly overwritten.
            if (temp_now != temp_before || t1_now != t1_before)
                return fail(number, step, "a speech file changed after a failed synthesis");
        }
    }
    return true;
}

// The date in UTC. Ten characters and the closing zero fit the buffer of 16.
std::string today() {
    const std::time_t now = std::time(nullptr);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", std::gmtime(&now));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t commands = argc > 1 ? std::stoul(argv[1]) : 300;
    // With no command after the warm-up the first and last measurements would coincide and growth
    // could not show. Status 2 marks wrong usage, 1 a failed soak.
    if (commands <= warm_up_commands) {
        std::cerr << "vocix_soak: give more than " << warm_up_commands << " commands\n";
        return 2;
    }
    try {
        const std::vector<Step> plan = make_plan(commands);
        const auto started = Clock::now();
        const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
        Soak soak;
        const auto progress = [&](std::size_t done) {
            std::printf("[%3zu/%zu] %5.0f s  RSS %.2f MB (anonymous %.2f MB)  %zu fds\n", done, plan.size(), elapsed(),
                        rss_mb(soak.pid()), heap_mb(soak.pid()), open_fds(soak.pid()).size());
            // Flushed so that progress appears at once even when stdout is a file or a pipe, where
            // it would otherwise be buffered.
            std::fflush(stdout);
        };
        progress(0);

        std::map<std::string, int> by_key, by_fault;
        double rss_start = 0, rss_end = 0, anon_start = 0, anon_end = 0;
        std::vector<std::string> fds_start, fds_end;
        bool ok = true;
        std::size_t done = 0;
        for (std::size_t i = 0; i < plan.size() && ok; ++i) {
            ok = soak.run(i + 1, plan[i]);
            // Asked again after run(), because vocix may have died just after the last check
            // there.
            if (!soak.alive()) {
                std::cerr << "vocix is gone after command " << i + 1 << "; its last stderr lines:\n" << soak.err_tail();
                ok = false;
            }
            // Leaves before the counting, so `done` and the two tallies cover only commands that
            // passed.
            if (!ok) break;
            done = i + 1;
            ++by_key[key_name(plan[i].key)];
            if (plan[i].fault != Fault::none) ++by_fault[fault_name(plan[i].fault)];
            // The baseline for memory and descriptors. Taken earlier, it would show buffers and
            // libraries that are loaded on first use as growth.
            if (done == warm_up_commands) {
                rss_start = rss_mb(soak.pid());
                anon_start = heap_mb(soak.pid());
                fds_start = open_fds(soak.pid());
            }
            if (done % 50 == 0 || done == warm_up_commands) progress(done);
        }
        // Measured while vocix is still running and before Escape is sent, as /proc no longer has
        // the figures after the exit. After a failed command there is nothing to compare and the
        // figures stay unused.
        if (ok) {
            rss_end = rss_mb(soak.pid());
            anon_end = heap_mb(soak.pid());
            fds_end = open_fds(soak.pid());
        }
        // Fetched before stop_sampling, which destroys the sampler that holds them.
        const long samples = soak.sampler().samples();
        const std::vector<std::string> file_faults = soak.sampler().faults();
        soak.stop_sampling();
        std::vector<std::string> parts;
        // Looked for while vocix still runs but with no command under way, so a .part file found
        // now was left behind by a finished command.
        for (const auto& entry : fs::directory_iterator(soak.dir()))
            if (entry.path().extension() == ".part") parts.push_back(entry.path().filename().string());
        // After a failure no orderly exit is tried. The text is then empty, which does not hide
        // anything, because passing requires ok as well.
        const std::string quit = ok ? soak.quit() : "";
        const double seconds = elapsed();

        constexpr double rss_bound_mb = 5.0;
        int failures = 0;
        for (const auto& [name, count] : by_fault) failures += count;
        std::printf("\nVocix soak, %s, %u cores: %zu of %zu commands in %.0f s (%.1f min)\n", today().c_str(),
                    std::thread::hardware_concurrency(), done, plan.size(), seconds, seconds / 60);
        std::printf("commands:");
        for (const auto& [name, count] : by_key) std::printf(" %s %d,", name.c_str(), count);
        std::printf(" runs of 1, 2 and 3 %ld (a key that ends at once repeats while held)\n", soak.executions());
        std::printf("failures injected: %d:", failures);
        for (const auto& [name, count] : by_fault) std::printf(" %s %d,", name.c_str(), count);
        std::printf("\n");
        if (ok) {
            std::printf("RSS after %zu commands %.2f MB, at the end %.2f MB (%+.2f MB, bound %.0f MB); "
                        "of it anonymous %.2f MB, then %.2f MB\n",
                        warm_up_commands, rss_start, rss_end, rss_end - rss_start, rss_bound_mb, anon_start, anon_end);
            std::printf("open fds after %zu commands %zu, at the end %zu\n", warm_up_commands, fds_start.size(),
                        fds_end.size());
        }
        std::printf("temp.mp3 and t1.mp3 sampled %ld times while running, %zu not whole; %zu *.part files left\n",
                    samples, file_faults.size(), parts.size());

        for (const auto& fault : file_faults) std::cerr << fault << "\n";
        for (const auto& part : parts) std::cerr << "left behind: " << part << "\n";
        if (!quit.empty()) std::cerr << "at the end: " << quit << "\n";
        bool passed = ok && file_faults.empty() && parts.empty() && quit.empty();
        // Only growth counts: from 20 MB to 24.9 MB passes, to 25.1 MB fails, and shrinking is
        // fine.
        if (ok && rss_end - rss_start > rss_bound_mb) {
            std::cerr << "resident memory grew by more than " << rss_bound_mb << " MB\n";
            passed = false;
        }
        // The numbers of descriptors are compared, not their targets, so one replaced by another
        // passes. On growth both lists are printed to show which one is new.
        if (ok && fds_end.size() > fds_start.size()) {
            std::cerr << "open file descriptors grew; after warm-up:\n";
            for (const auto& fd : fds_start) std::cerr << "  " << fd << "\n";
            std::cerr << "at the end:\n";
            for (const auto& fd : fds_end) std::cerr << "  " << fd << "\n";
            passed = false;
        }
        std::printf("result: %s\n", passed ? "PASS" : "FAIL");
        // Removed after a pass only; after a failure the recording stays in the work directory as
        // evidence.
        if (passed) fs::remove(soak.dir() / "audio-out.raw");  // hundreds of MB of mostly silence
        return passed ? 0 : 1;
    } catch (const std::exception& failure) {
        // Reached when the set-up fails or the relay cannot change its state. Unwinding has
        // destroyed the Soak by then, so the threads of its relay and sampler are already joined.
        std::cerr << "vocix_soak: " << failure.what() << "\n";
        return 1;
    }
}
