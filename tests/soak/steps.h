// The soak's steps: which key is pressed, which fault the services show it,
// and what the program must print, ask and write in answer. Pure code, no
// program and no sockets: steps_test checks it as a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vocix::soak {

enum class Key { t, f1, one, two, three, space };

// What the services do for one command: HTTP 500, an HTML page (status 200),
// an answer whose declared length is over the program's limit (8 MB for
// speech, 1 MB for recognition), or, for both services, a closed port.
enum class Fault { none, tts_500, tts_html, tts_huge, asr_500, asr_html, asr_huge, closed };

// What the recognition service understood: a phrase outside the reply table,
// one of two phrases that have a reply, or nothing.
enum class Heard { text, reply_123, reply_birthday, nothing };

const char* key_name(Key key);  // as xdotool names it
const char* fault_name(Fault fault);
const char* heard_text(Heard heard);  // "" for nothing

struct Step {
    Key key;
    Fault fault = Fault::none;
    Heard heard = Heard::text;  // for Space
};

// The commands before memory and descriptors are first measured.
inline constexpr std::size_t warm_up_commands = 22;

// `count` steps, the same on every machine. The first visit every key and
// every fault once, so that the memory measured after them already holds every
// lazy allocation; the last of them and the last command are a good key 1, so
// that both measurements see the same state (one kept-alive connection, no music
// loaded). The rest is random: a key out of six, and for the keys that reach a
// service a fault 3 times in 8 (about 1 command in 4 overall).
std::vector<Step> make_plan(std::size_t count);

// A line the program prints. The message for a refused connection goes on
// after the port in words of libcurl's own: only its start is known.
struct Line {
    std::string text;
    bool start_only = false;
    bool matches(const std::string& line) const { return start_only ? line.rfind(text, 0) == 0 : line == text; }
    bool operator==(const Line&) const = default;
};

enum class File { none, temp_mp3, t1_mp3 };
const char* file_name(File file);

// What one run of a command does.
struct Expected {
    std::vector<Line> out, err;    // its lines on stdout and stderr (disk driver notices aside)
    std::size_t tts = 0, asr = 0;  // its synthesis and recognition requests
    File written = File::none;     // the file that ends up holding the last speech served; the other keeps its bytes
    // Keys 1, 2 and 3 run again while held when a run ends at once: all of the
    // above then comes once per run, for one run or more.
    bool repeats = false;
    bool operator==(const Expected&) const = default;
};

// The outcome of `step` with the relay in front of the services on `relay_port`.
Expected expected(const Step& step, int relay_port);

// What a command was seen to do.
struct Observed {
    std::vector<std::string> out, err;
    std::size_t tts = 0, asr = 0;
    std::string temp_before, temp_now, t1_before, t1_now;
    std::string served;  // the last speech the fake answered
};

struct Verdict {
    std::size_t runs = 0;
    std::string problem;  // empty when all is as expected
};

// Holds `seen` against `want`, counting the runs of a repeating key.
Verdict judge(const Expected& want, const Observed& seen);

}  // namespace vocix::soak
