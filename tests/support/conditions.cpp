#include "conditions.h"

#include "core/phrase_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>

namespace vocix::test {
namespace {

// The sox arguments below spell out 16000 as well, so changing the rate here alone would make
// every recording play at the wrong speed. A frame is 160 samples.
constexpr int rate = 16'000;
constexpr std::size_t frame = rate / 100;  // 10 ms
using Wave = std::vector<double>;          // in sample units, full scale 32768

// Rounds to the nearest sample: 0.015 s gives 240. The result is unsigned, so a negative time
// would become a huge index; callers keep their times at zero or above.
std::size_t samples_in(double seconds) { return static_cast<std::size_t>(std::lround(seconds * rate)); }
// 0 dB gives 32768 and -20 dB gives 3276.8. Times a wave of RMS 1 this is the RMS wanted in sample
// units; times a click with a peak about 1 it is the peak.
double from_dbfs(double db) { return 32768.0 * std::pow(10.0, db / 20.0); }

// Raw S16LE from a shell command's standard output.
Wave read_command(const std::string& command, const std::string& what) {
    // The text goes through a shell, which is what makes pipes, quotes and the redirection of
    // error output work in the callers' commands.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error(what + ": cannot start: " + command);
    Wave wave;
    std::int16_t buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, sizeof buffer[0], std::size(buffer), pipe)) > 0;)
        wave.insert(wave.end(), buffer, buffer + n);
    // Closed before either check, so that the throw below leaves no pipe open. For a pipeline the
    // shell reports only the last command's status; the test for an empty wave is there for a
    // source that gave nothing while the last command still succeeded.
    const int status = pclose(pipe);
    if (status != 0 || wave.empty()) throw std::runtime_error(what + ": no audio from: " + command);
    return wave;
}

// sox dithers when it resamples; -R seeds its dither alike every time, so that
// the table is the same from run to run.
constexpr const char* to_raw = " -t raw -r 16000 -e signed -b 16 -c 1 - 2>/dev/null";

// A sound file that a Debian package ships, read with sox; `effects` are sox's
// (e.g. "trim 30 20").
Wave recording(const std::string& path, const std::string& package, const std::string& effects = "") {
    if (!std::filesystem::exists(path)) throw std::runtime_error(path + ": missing (Debian package " + package + ")");
    return read_command("sox -R '" + path + "' -t raw -r 16000 -e signed -b 16 -c 1 - " + effects + " 2>/dev/null",
                        path);
}

// The telephony prompts, real speech in 8 kHz GSM: Allison Smith in English
// (asterisk-core-sounds-en-gsm) and in Spanish (-es-gsm), June Wallack in
// French (-fr-gsm), and a Russian speaker (-ru-gsm).
enum class Voice { english, spanish, french, russian };

Wave prompt(const std::string& name, Voice voice = Voice::english) {
    // Both tables are indexed by the enumerator's value and must keep the order of Voice:
    // Voice::french is 2, which picks fr_CA_f_June and the French package.
    static const char* const folders[] = {"en_US_f_Allison", "es_MX_f_Allison", "fr_CA_f_June", "ru_RU_f_IvrvoiceRU"};
    static const char* const packages[] = {"asterisk-core-sounds-en-gsm", "asterisk-core-sounds-es-gsm",
                                           "asterisk-core-sounds-fr-gsm", "asterisk-core-sounds-ru-gsm"};
    const auto index = static_cast<std::size_t>(voice);
    return recording(std::string("/usr/share/asterisk/sounds/") + folders[index] + "/" + name + ".gsm",
                     packages[index]);
}

// Real music: `seconds` of one of the pieces of Asterisk's music on hold
// (asterisk-moh-opsound-gsm), from `from` seconds on.
Wave music_on_hold(const std::string& name, double from, double seconds) {
    // sox's trim takes a start and a length, not a start and an end: 30 and 20 give the seconds
    // from 30 to 50.
    return recording("/usr/share/asterisk/moh/" + name + ".gsm", "asterisk-moh-opsound-gsm",
                     "trim " + std::to_string(from) + " " + std::to_string(seconds));
}

// Mandarin from espeak-ng with pauses of 200 to 500 ms between the words.
Wave mandarin() {
    return read_command(
        "espeak-ng -m -v cmn --stdout '<speak>生日<break time=\"300ms\"/>快樂<break time=\"500ms\"/>"
        "小柚<break time=\"200ms\"/>請說</speak>' | sox -R -t wav -" +
            std::string(to_raw),
        "espeak-ng (Mandarin)");
}

// Where the sound of a clean recording is: the first and last 10 ms frame
// within 40 dB of its loudest, and its active level over the frames within 30 dB.
struct Speech {
    Wave wave;
    // Both count from the start of this wave, not of the recording it was cut from, and last is
    // one past the final sample, so last - first is the length of the sound.
    std::size_t first = 0, last = 0;  // samples: start of the first frame, end of the last
    // The level is taken before the cut and the fades, the peak after them. active_at() and
    // peak_at() divide by these, so neither may be zero for a voice that is to be scaled.
    double active_rms = 0, peak = 0;
};

// Needs at least one whole frame, since the loudest one is looked up without a check for none.
// Samples after the last whole frame are not measured.
Speech measure(const Wave& wave) {
    std::vector<double> power;
    for (std::size_t at = 0; at + frame <= wave.size(); at += frame) {
        double sum = 0;
        for (std::size_t i = at; i < at + frame; ++i) sum += wave[i] * wave[i];
        power.push_back(sum / frame);
    }
    const double loudest = *std::max_element(power.begin(), power.end());
    Speech speech;
    bool seen = false;
    double active = 0;
    int active_frames = 0;
    for (std::size_t f = 0; f < power.size(); ++f) {
        // Powers are compared, so 1e-4 is 40 dB. Every frame that passes moves the end on, which
        // keeps pauses inside the speech: if frames 12 and 90 are the first and last to pass, the
        // sound runs from sample 1920 to 14560, whatever lies between.
        if (power[f] >= loudest * 1e-4) {
            if (!seen) speech.first = f * frame;
            seen = true;
            speech.last = (f + 1) * frame;
        }
        // Only the louder frames count, so long pauses do not pull the level down. The loudest
        // frame passes its own threshold, so the division below has at least one frame.
        if (power[f] >= loudest * 1e-3) active += power[f], ++active_frames;
    }
    speech.active_rms = std::sqrt(active / active_frames);
    // Only 0.1 s of the recording's own quiet is kept on either side, faded in
    // and out: its hiss is not the room's.
    const std::size_t margin = samples_in(0.1), fade = samples_in(0.01);
    // The comparison comes before the subtraction because the values are unsigned and would wrap.
    // With a sound starting at 1920 the cut is at 320, and the start becomes 1600 in the new wave.
    const std::size_t from = speech.first > margin ? speech.first - margin : 0;
    const std::size_t to = std::min(wave.size(), speech.last + margin);
    speech.wave.assign(wave.begin() + static_cast<long>(from), wave.begin() + static_cast<long>(to));
    // Where the full margin was kept, the fade covers only its outer 10 ms and does not touch the
    // sound.
    for (std::size_t i = 0; i < fade && i < speech.wave.size(); ++i) {
        speech.wave[i] *= double(i) / fade;
        speech.wave[speech.wave.size() - 1 - i] *= double(i) / fade;
    }
    // Moves the limits along with the cut; Mix::speech() relies on them being positions in the
    // trimmed wave.
    speech.first -= from;
    speech.last -= from;
    for (const double s : speech.wave) speech.peak = std::max(speech.peak, std::fabs(s));
    return speech;
}

// Two recordings with exactly `pause` seconds between their sounds.
Speech joined(const Speech& a, const Speech& b, double pause) {
    // The first recording is cut at its last sound and the second taken from its first, so neither
    // margin lengthens the pause. Measuring the result again sets one level and one pair of limits
    // for the whole, both relative to the louder part's loudest frame.
    Wave wave(a.wave.begin(), a.wave.begin() + static_cast<long>(a.last));
    wave.resize(a.last + samples_in(pause), 0.0);
    wave.insert(wave.end(), b.wave.begin() + static_cast<long>(b.first), b.wave.end());
    return measure(std::move(wave));
}

// `first`, then `last` `db` dB softer after a pause of 0.1 s: a phrase whose
// speaker trails off, its last word the weakest.
Speech trailing_off(const Speech& first, Speech last, double db) {
    for (double& sample : last.wave) sample *= std::pow(10.0, db / 20.0);
    return joined(first, last, 0.1);
}

// A small room: Schroeder's four combs and two all-passes, about 0.35 s of
// reverberation mixed 8 dB under the dry voice.
Wave in_a_room(const Wave& dry) {
    // The wave gets longer only at its end, for the reverberation to die away. The dry voice stays
    // at the same samples, so limits measured on the dry recording still hold for the result.
    Wave wave = dry;
    wave.resize(dry.size() + samples_in(0.6), 0.0);
    Wave wet(wave.size(), 0.0);
    for (const std::size_t delay : {405u, 431u, 463u, 492u}) {
        // Makes each comb fall by 60 dB in 0.35 s whatever its delay. That time is 5600 samples;
        // for a delay of 405 the factor is 10^(-3 * 405 / 5600), about 0.61, and the longer delays
        // get smaller ones.
        const double feedback = std::pow(10.0, -3.0 * double(delay) / (0.35 * rate));
        Wave line(wave.size(), 0.0);
        for (std::size_t i = 0; i < wave.size(); ++i) {
            line[i] = wave[i] + (i >= delay ? feedback * line[i - delay] : 0.0);
            wet[i] += line[i] / 4;
        }
    }
    // The all-passes spread the echoes in time without changing the balance of frequencies. Each
    // needs its input as it was delay samples ago, hence a second buffer instead of working in
    // place.
    for (const std::size_t delay : {142u, 48u}) {
        Wave out(wet.size(), 0.0);
        for (std::size_t i = 0; i < wet.size(); ++i)
            out[i] = -0.7 * wet[i] + (i >= delay ? wet[i - delay] + 0.7 * out[i - delay] : 0.0);
        wet = std::move(out);
    }
    double dry_power = 0, wet_power = 0;
    for (std::size_t i = 0; i < wave.size(); ++i) dry_power += wave[i] * wave[i], wet_power += wet[i] * wet[i];
    // The first factor brings the reverberation to the power of the dry voice, the second then
    // lowers it by 8 dB, to about 0.4 of that amplitude.
    const double wet_gain = std::sqrt(dry_power / wet_power) * std::pow(10.0, -8.0 / 20);
    for (std::size_t i = 0; i < wave.size(); ++i) wave[i] += wet[i] * wet_gain;
    return wave;
}

// Deterministic noise: every run, every machine the same.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    double uniform() {  // [0, 1)
        // Relies on unsigned arithmetic wrapping at 2^64, which is the generator's modulus. The
        // low bits of such a generator repeat soonest, so the next line drops 11 of them; the 53
        // that are left fit a double exactly and the result stays below 1.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(state_ >> 11) / double(1ULL << 53);
    }
    // The Box-Muller transform. Taking 1 - uniform() turns [0, 1) into (0, 1], so the logarithm is
    // never asked for zero.
    double gauss() { return std::sqrt(-2 * std::log(1 - uniform())) * std::cos(2 * M_PI * uniform()); }

private:
    std::uint64_t state_;
};

// Scales to an RMS of 1 over the whole length, pauses included, so that from_dbfs() alone sets the
// level later. The wave must hold some sound: silence would divide by zero.
Wave unit_rms(Wave wave) {
    double power = 0;
    for (const double s : wave) power += s * s;
    const double gain = 1 / std::sqrt(power / double(wave.size()));
    for (double& s : wave) s *= gain;
    return wave;
}

enum class Noise { white, pink, brown };

Wave noise(Noise kind, double seconds, std::uint64_t seed) {
    Random random(seed);
    Wave wave(samples_in(seconds));
    // The filters' memory, carried from one sample to the next; it has to live outside the loop.
    double b[7] = {};
    for (double& s : wave) {
        const double w = random.gauss();
        switch (kind) {
            case Noise::white: s = w; break;
            case Noise::pink:  // Paul Kellet's filter, within 0.05 dB of -3 dB/octave
                b[0] = 0.99886 * b[0] + w * 0.0555179;
                b[1] = 0.99332 * b[1] + w * 0.0750759;
                b[2] = 0.96900 * b[2] + w * 0.1538520;
                b[3] = 0.86650 * b[3] + w * 0.3104856;
                b[4] = 0.55000 * b[4] + w * 0.5329522;
                b[5] = -0.7616 * b[5] - w * 0.0168980;
                // The sum takes b[6] before the next line renews it, so that term is the previous
                // sample's noise. Swapping the two lines would change the spectrum.
                s = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
                b[6] = w * 0.115926;
                break;
            case Noise::brown:  // -6 dB/octave down to about 10 Hz
                // A leaky sum: the leak of 0.004 a sample puts the corner at 0.004 * 16000 / (2 *
                // pi), about 10 Hz, and keeps the sum from wandering off.
                b[0] = 0.996 * b[0] + w;
                s = b[0];
                break;
        }
    }
    return unit_rms(std::move(wave));
}

// Mains hum: 50 Hz and its harmonics, as a transformer or a ground loop gives it.
Wave hum(double seconds) {
    Wave wave(samples_in(seconds));
    for (std::size_t i = 0; i < wave.size(); ++i) {
        const double t = double(i) / rate;
        wave[i] = std::sin(2 * M_PI * 50 * t) + 0.5 * std::sin(2 * M_PI * 100 * t + 1) +
                  0.3 * std::sin(2 * M_PI * 150 * t + 2) + 0.2 * std::sin(2 * M_PI * 250 * t);
    }
    return unit_rms(std::move(wave));
}

// Background music: three-note chords with harmonics, a new chord every half
// second (crossfaded over 40 ms), a slow tremolo.
Wave music(double seconds) {
    const double chords[][3] = {
        {261.6, 329.6, 392.0}, {220.0, 261.6, 329.6}, {174.6, 220.0, 261.6}, {196.0, 246.9, 293.7}};
    Wave wave(samples_in(seconds));
    for (std::size_t i = 0; i < wave.size(); ++i) {
        const double t = double(i) / rate;
        // Phases come from the absolute time t, so a note that two successive chords share runs on
        // smoothly through the change.
        const auto chord_at = [&](std::size_t n) {
            double v = 0;
            for (const double f : chords[n % 4])
                for (int h = 1; h <= 4; ++h) v += std::sin(2 * M_PI * f * h * t) / (h * h);
            return v;
        };
        // At t = 1.01 s, n is 2 and 0.01 s of it has passed, so fade is 0.25: a quarter of chord 2
        // and three quarters of chord 1. The first chord has none before it and starts at full
        // level.
        const auto n = static_cast<std::size_t>(t / 0.5);
        const double into = t - double(n) * 0.5;
        const double fade = std::min(1.0, into / 0.04);
        const double v = n == 0 ? chord_at(0) : fade * chord_at(n) + (1 - fade) * chord_at(n - 1);
        wave[i] = v * (1 + 0.15 * std::sin(2 * M_PI * 5 * t));
    }
    return unit_rms(std::move(wave));
}

// A short decaying crack, peak about 1: a key, a knock, a cup put down.
void add_click(Wave& wave, std::size_t start, double loudness, Random& random) {
    // The decay constant is 24 samples, so after the 240 samples of a click its envelope is down
    // to e^-10 and the cut cannot be heard. The sound is added to what is there, and what would
    // run past the end is dropped.
    for (std::size_t i = 0; i < samples_in(0.015) && start + i < wave.size(); ++i)
        wave[start + i] += loudness * std::exp(-double(i) / (0.0015 * rate)) * random.gauss() / 2.5;
}

Wave click(std::uint64_t seed) {
    Random random(seed);
    Wave wave(samples_in(0.015), 0.0);
    add_click(wave, 0, 1.0, random);
    return wave;
}

// Key clicks `period` seconds apart (jittered by up to 10 ms), near silence in between.
Wave typing(double seconds, double period, std::uint64_t seed) {
    Random random(seed);
    Wave wave(samples_in(seconds), 0.0);
    // The jitter is within 10 ms either way, so starting at 0.02 keeps the click's time positive,
    // and the 0.03 s at the end leave room for the jitter and the 15 ms click. It does not add up,
    // since t itself advances by the plain period.
    for (double t = 0.02; t < seconds - 0.03; t += period)
        add_click(wave, samples_in(t + 0.01 * (random.uniform() - 0.5) * 2), 0.6 + 0.4 * random.uniform(), random);
    return wave;
}

// Key clicks as a keyboard, a pen or a mouse gives them: bursts of broadband
// noise 5 to 40 ms long with a sharp attack, about `per_second` a second at
// irregular times, peaks about 1.
Wave key_clicks(double seconds, double per_second, std::uint64_t seed) {
    Random random(seed);
    Wave wave(samples_in(seconds), 0.0);
    // The step is 0.5 to 1.5 times the mean interval: at 6 a second, 83 to 250 ms. Stopping 0.05 s
    // before the end leaves room for the longest click, 40 ms.
    for (double t = 0.02 + 0.1 * random.uniform(); t < seconds - 0.05; t += (0.5 + random.uniform()) / per_second) {
        const std::size_t length = samples_in(0.005 + 0.035 * random.uniform()), start = samples_in(t);
        const double loudness = 0.5 + 0.5 * random.uniform();
        for (std::size_t i = 0; i < length && start + i < wave.size(); ++i) {
            // The attack is a straight rise over 16 samples, 1 ms; the decay is tied to the
            // click's own length and reaches about 5 % at its end.
            const double envelope = std::min(1.0, double(i) / 16) * std::exp(-3.0 * double(i) / double(length));
            wave[start + i] += loudness * envelope * random.gauss() / 2.5;
        }
    }
    return wave;
}

// Speech of others, going on without end: each voice reads prompts one after
// another with pauses of 0.1 to 0.5 s, all voices at the same level.
Wave babble(const std::vector<std::vector<Wave>>& voices, double seconds, std::uint64_t seed) {
    Random random(seed);
    Wave sum(samples_in(seconds), 0.0);
    for (const auto& prompts : voices) {
        Wave talk;
        // Each voice begins at a random prompt and goes round its list, which must not be empty,
        // until it is at least as long as the sum; what it has beyond that is not mixed in.
        for (std::size_t n = random.uniform() * prompts.size(); talk.size() < sum.size(); ++n) {
            const Wave& next = prompts[n % prompts.size()];
            talk.insert(talk.end(), next.begin(), next.end());
            talk.resize(talk.size() + samples_in(0.1 + 0.4 * random.uniform()), 0.0);
        }
        // Brought to the same level before summing, so a quietly recorded voice is not lost under
        // the others.
        talk = unit_rms(std::move(talk));
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += talk[i];
    }
    return unit_rms(std::move(sum));
}

// A mix being made: a length of background with speech put in at known places.
class Mix {
public:
    // Everything is summed in doubles, with no limit on the amplitude until made(). The parts can
    // therefore be put in in any order, except that the latest speech() sets the limits the row
    // will report.
    explicit Mix(double seconds) : wave_(samples_in(seconds), 0.0) {}

    // A background at `db` dBFS RMS, shaped by `level(t)` in dB relative to it.
    Mix& background(const Wave& unit, double db, const std::function<double(double)>& level = {}) {
        // The level function is asked for every sample, and its result is added to db before the
        // conversion, so -60 with a step of 20 plays at -40 dBFS. A wave shorter than the mix
        // covers only its beginning.
        for (std::size_t i = 0; i < wave_.size() && i < unit.size(); ++i)
            wave_[i] += unit[i] * from_dbfs(db + (level ? level(double(i) / rate) : 0.0));
        return *this;
    }
    // Adds `part` from `at` seconds on, times `gain`.
    Mix& add(const Wave& part, double at, double gain) {
        const std::size_t start = samples_in(at);
        for (std::size_t i = 0; i < part.size() && start + i < wave_.size(); ++i) wave_[start + i] += part[i] * gain;
        return *this;
    }
    // Speech whose first sound falls at `at` seconds, scaled by `gain`; what the
    // recording holds before that is cut when it would fall before the start.
    Mix& speech(const Speech& speech, double at, double gain, const Wave* as_heard = nullptr) {
        // as_heard replaces the sound but not the limits: the row's end is that of the dry voice,
        // so reverberation after the last word does not count as speech. It must line up with
        // speech.wave sample by sample, as the result of in_a_room() does.
        const Wave& wave = as_heard ? *as_heard : speech.wave;
        // Signed, because the quiet before the first sound can reach back past the start of the
        // mix. At 0.06 s, sample 960, a full margin of 1600 samples gives -640, and those first
        // 640 samples are skipped.
        const long offset = static_cast<long>(samples_in(at)) - static_cast<long>(speech.first);
        for (std::size_t i = 0; i < wave.size(); ++i) {
            const long to = offset + static_cast<long>(i);
            if (to >= 0 && to < static_cast<long>(wave_.size())) wave_[static_cast<std::size_t>(to)] += wave[i] * gain;
        }
        // The limits are those of the sound itself, without the margins around it; judge()
        // measures the detector against them.
        start_ = at;
        end_ = at + double(speech.last - speech.first) / rate;
        return *this;
    }
    Mix& offset(double dc) {
        for (double& s : wave_) s += dc;
        return *this;
    }

    // Speech that is not the phrase looked for (one that comes after it).
    Mix& more_speech(const Speech& speech, double at, double gain) {
        // speech() overwrites the limits, so they are saved and put back: the row keeps asking for
        // the first phrase.
        const double start = start_, end = end_;
        this->speech(speech, at, gain);
        start_ = start;
        end_ = end;
        return *this;
    }

    // Clipping happens here and nowhere earlier: 40000 becomes 32767, as in a converter driven too
    // hard. end_ stays 0 unless speech() was called, which is how a row of background alone is
    // told apart. The endless and held_out marks are left to the caller.
    Condition made(std::string name, bool exact_end = false) const {
        Condition row;
        row.name = std::move(name);
        for (const double s : wave_)
            row.samples.push_back(static_cast<std::int16_t>(std::clamp(std::round(s), -32768.0, 32767.0)));
        row.has_speech = end_ > 0;
        row.speech_start = start_;
        row.speech_end = end_;
        row.exact_end = exact_end;
        return row;
    }
    double seconds() const { return double(wave_.size()) / rate; }

private:
    Wave wave_;
    double start_ = 0, end_ = 0;
};

// The gain that sets speech to an active level `db` dBFS, or its peak to `db`.
double active_at(const Speech& s, double db) { return from_dbfs(db) / s.active_rms; }
// Positive values are allowed: 12 puts the peak at about four times full scale, for made() to
// clip.
double peak_at(const Speech& s, double db) { return from_dbfs(db) / s.peak; }

// The recordings and backgrounds the rows are mixed from, each made once.
struct Sources {
    // English speakers of the Asterisk prompts, and espeak-ng's Mandarin.
    Speech only_person = measure(prompt("conf-onlyperson"));  // "You are currently the only person in this conference."
    Speech hold = measure(prompt("pls-hold-while-try"));      // "Please hold while I try that extension."
    Speech password = measure(prompt("agent-pass"));          // "Please enter your password followed by the pound key."
    Speech intro = measure(prompt("vm-intro"));               // "Please leave your message after the tone..."
    Speech two_parts = joined(measure(prompt("please-try-again")), measure(prompt("vm-goodbye")), 0.5);
    Speech chinese = measure(mandarin());
    Wave room_voice = in_a_room(password.wave);
    Speech two = measure(prompt("digits/2"));
    // Other speakers and languages.
    Speech french = measure(prompt("conf-onlyperson", Voice::french));
    Speech russian = measure(prompt("vm-intro", Voice::russian));
    Speech russian_short = measure(prompt("agent-pass", Voice::russian));
    Speech spanish = measure(prompt("vm-intro", Voice::spanish));
    Speech one = measure(prompt("digits/1", Voice::russian));
    // Generated backgrounds, and real music.
    Wave pink = noise(Noise::pink, 30, 1), brown = noise(Noise::brown, 30, 2), white = noise(Noise::white, 30, 3);
    Wave hum50 = hum(30), tunes = music(30);
    Wave cold_day = unit_rms(music_on_hold("macroform-cold_day", 30, 20));
    Wave coffee = unit_rms(music_on_hold("manolo_camp-morning_coffee", 10, 20));
    Wave system = unit_rms(music_on_hold("reno_project-system", 60, 20));
    // Voices behind the speaker: three behind the English one, and three
    // behind the Russian one (English among them).
    Wave voices, voices_of_others;

    Sources() {
        std::vector<std::vector<Wave>> others, others_of_russian;
        for (const Voice voice : {Voice::french, Voice::russian, Voice::spanish, Voice::english}) {
            std::vector<Wave> prompts;
            for (const char* name :
                 {"vm-instructions", "conf-getpin", "please-try-again", "vm-goodbye", "conf-onlyperson"})
                prompts.push_back(measure(prompt(name, voice)).wave);
            if (voice != Voice::english) others.push_back(prompts);
            if (voice != Voice::russian) others_of_russian.push_back(prompts);
        }
        voices = babble(others, 50, 11);
        voices_of_others = babble(others_of_russian, 30, 12);
    }

    // The rows, in groups, in the table's order.
    void add_speech_in_noise(std::vector<Condition>& rows) const;
    void add_hard_cases(std::vector<Condition>& rows) const;
    void add_backgrounds_alone(std::vector<Condition>& rows) const;
    void add_other_voices_and_sounds(std::vector<Condition>& rows) const;
    void add_held_out(std::vector<Condition>& rows) const;
    Condition trailing_off_row(const Speech& first, const Speech& last, const std::string& name, bool in_pink,
                               double snr) const;
};

// From the first sound to the last.
double span(const Speech& s) { return double(s.last - s.first) / rate; }
// A row with speech at `at`: the speech, then time to end the phrase, and more.
double length(const Speech& s, double at) {
    const double tail = 2.5;
    return at + span(s) + tail;
}
// The length of a row of background alone.
constexpr double alone = 8.0;

// A phrase that trails off, its last word 12 dB under the first, in steady
// pink or brown noise whose level is set against the phrase as a whole.
Condition Sources::trailing_off_row(const Speech& first, const Speech& last, const std::string& name, bool in_pink,
                                    double snr) const {
    const Speech speech = trailing_off(first, last, -12);
    return Mix(length(speech, 1.5))
        .background(in_pink ? pink : brown, -45)
        .speech(speech, 1.5, active_at(speech, -45 + snr))
        .made("trailing off (" + name + ", last word -12 dB), " + (in_pink ? "pink" : "brown") + " noise, SNR " +
              std::to_string(int(snr)) + " dB");
}

// English in a room, in noise and hum, and in backgrounds that step up or rise.
void Sources::add_speech_in_noise(std::vector<Condition>& rows) const {
    rows.push_back(
        Mix(length(only_person, 1.0)).background(pink, -70).speech(only_person, 1.0, 1.0).made("clean", true));
    {
        Mix room(length(password, 1.2));
        room.background(pink, -55).background(hum50, -65).speech(password, 1.2, active_at(password, -26), &room_voice);
        // A chair creaks and a cup is put down in the pause after the last word.
        const double after = 1.2 + span(password);
        room.add(click(7), after + 0.35, from_dbfs(-30)).add(click(8), after + 0.6, from_dbfs(-34));
        rows.push_back(room.made("room: reverberation, hum, knocks in the pause"));
    }
    for (const auto& [kind, name, unit] :
         {std::tuple{Noise::pink, "pink", &pink}, std::tuple{Noise::brown, "brown", &brown}}) {
        for (const double snr : {20.0, 10.0, 5.0}) {
            const Speech& s = kind == Noise::pink ? hold : only_person;
            rows.push_back(Mix(length(s, 1.5))
                               .background(*unit, -45)
                               .speech(s, 1.5, active_at(s, -45 + snr))
                               .made(std::string(name) + " noise, SNR " + std::to_string(int(snr)) + " dB"));
        }
    }
    rows.push_back(Mix(length(intro, 1.5))
                       .background(hum50, -40)
                       .background(pink, -50)
                       .speech(intro, 1.5, active_at(intro, -35))
                       .made("hum and noise, SNR 10 dB"));
    for (const double step : {10.0, 20.0}) {
        const auto up_at = [step](double from) { return [step, from](double t) { return t >= from ? step : 0.0; }; };
        rows.push_back(Mix(length(only_person, 2.5))
                           .background(pink, -60, up_at(1.0))
                           .speech(only_person, 2.5, active_at(only_person, -25))
                           .made("noise steps +" + std::to_string(int(step)) + " dB before"));
        rows.push_back(Mix(length(only_person, 1.5))
                           .background(pink, -60, up_at(2.5))
                           .speech(only_person, 1.5, active_at(only_person, -25))
                           .made("noise steps +" + std::to_string(int(step)) + " dB during"));
    }
    rows.push_back(Mix(length(intro, 1.5))
                       .background(pink, -65, [](double t) { return std::clamp((t - 0.5) / 5.0, 0.0, 1.0) * 25; })
                       .speech(intro, 1.5, active_at(intro, -25))
                       .made("noise rises -65 -> -40 dBFS over 5 s"));
}

// Quiet and clipping microphones, an early start, typing before the speech, a
// pause inside the phrase, a DC offset, Mandarin in noise, and weak word ends.
void Sources::add_hard_cases(std::vector<Condition>& rows) const {
    for (const double peak : {-30.0, -40.0}) {
        rows.push_back(Mix(length(hold, 1.0))
                           .background(white, -90)
                           .speech(hold, 1.0, peak_at(hold, peak))
                           .made("quiet microphone: peaks " + std::to_string(int(peak)) + " dBFS, floor -90"));
    }
    rows.push_back(Mix(length(password, 0.06))
                       .background(pink, -55)
                       .speech(password, 0.06, active_at(password, -25))
                       .made("speech 0.06 s after the microphone opens"));
    for (const int period_ms : {50, 60, 80}) {
        Mix mix(length(hold, 3.0));
        mix.background(pink, -55).add(typing(2.0, period_ms / 1000.0, period_ms), 0.5, from_dbfs(-18));
        rows.push_back(mix.speech(hold, 3.0, active_at(hold, -28))
                           .made("typing, clicks " + std::to_string(period_ms) + " ms apart, then speech"));
    }
    rows.push_back(Mix(length(only_person, 1.0))
                       .background(pink, -55)
                       .speech(only_person, 1.0, peak_at(only_person, 12))
                       .made("clipped: 12 dB over full scale"));
    rows.push_back(Mix(length(two_parts, 1.0))
                       .background(pink, -50)
                       .speech(two_parts, 1.0, active_at(two_parts, -30))
                       .made("a pause of 0.5 s inside the phrase"));
    rows.push_back(Mix(length(hold, 1.0))
                       .background(pink, -55)
                       .speech(hold, 1.0, active_at(hold, -30))
                       .offset(2500)
                       .made("DC offset of 2500"));
    rows.push_back(Mix(length(chinese, 1.5))
                       .background(pink, -45)
                       .speech(chinese, 1.5, active_at(chinese, -35))
                       .made("Mandarin, pauses 200-500 ms, SNR 10 dB"));
    rows.push_back(Mix(length(chinese, 1.5))
                       .background(brown, -40)
                       .background(pink, -50)
                       .speech(chinese, 1.5, active_at(chinese, -35))
                       .made("Mandarin in brown and pink noise, SNR 5 dB"));

    // Last words whose ends are weak and partly unvoiced, in steady pink noise:
    // "minutes" ends in an "s" 35 dB under its vowel, after a gap; "seconds"
    // fades 30 dB under its vowel over 0.3 s.
    const Speech minutes = measure(prompt("minutes"));
    const Speech seconds = joined(measure(prompt("digits/5")), measure(prompt("seconds")), 0.1);
    for (const auto& [speech, name] : {std::pair{&minutes, "\"minutes\""}, std::pair{&seconds, "\"five seconds\""}}) {
        for (const double snr : {10.0, 5.0}) {
            rows.push_back(
                Mix(length(*speech, 1.5))
                    .background(pink, -45)
                    .speech(*speech, 1.5, active_at(*speech, -45 + snr))
                    .made(std::string("weak end (") + name + "), pink noise, SNR " + std::to_string(int(snr)) + " dB"));
        }
    }
    // Phrases that trail off.
    const struct {
        const char* first;
        const char* last;
        const char* name;
        bool pink;
        double snr;
        bool known_limit = false;
    } trailing[] = {
        {"digits/5", "minutes", "\"five minutes\"", true, 10.0},
        {"digits/5", "minutes", "\"five minutes\"", true, 5.0},
        {"demo-thanks", "digits/6", "\"thanks, six\"", true, 5.0},
        {"demo-thanks", "digits/6", "\"thanks, six\"", false, 5.0},
        // "seconds" lies 7 dB under the noise here, voiced part and all: no
        // level or pitch finds it, and the pause after "three" ends the
        // phrase before it does.
        {"digits/3", "seconds", "\"three seconds\"", true, 5.0, true},
        {"digits/2", "hours", "\"two hours\"", true, 10.0},
    };
    for (const auto& row : trailing) {
        Condition made =
            trailing_off_row(measure(prompt(row.first)), measure(prompt(row.last)), row.name, row.pink, row.snr);
        made.known_limit = row.known_limit;
        rows.push_back(std::move(made));
    }
}

// Backgrounds alone, where no phrase may start.
void Sources::add_backgrounds_alone(std::vector<Condition>& rows) const {
    rows.push_back(Mix(alone).background(pink, -45).made("pink noise alone"));
    rows.push_back(Mix(alone).background(brown, -35).made("brown noise alone"));
    rows.push_back(Mix(alone).background(hum50, -35).background(pink, -60).made("hum alone"));
    rows.push_back(Mix(alone).background(tunes, -30).background(pink, -60).made("music alone"));
    for (const int period_ms : {50, 80})
        rows.push_back(Mix(alone)
                           .background(pink, -55)
                           .add(typing(alone, period_ms / 1000.0, 100 + period_ms), 0, from_dbfs(-18))
                           .made("typing alone, " + std::to_string(period_ms) + " ms apart"));
    rows.push_back(Mix(alone).background(pink, -55).add(click(9), 2.0, from_dbfs(-6)).made("a single click"));
    rows.push_back(Mix(alone)
                       .background(pink, -60, [](double t) { return t >= 2.0 ? 20.0 : 0.0; })
                       .made("a fan switches on (+20 dB)"));
    rows.push_back(Mix(alone).background(pink, -55).offset(2500).made("DC offset and noise"));
}

// Other speakers and languages, real music, key clicks, noise that stops,
// voices behind the speaker, and speech that goes on.
void Sources::add_other_voices_and_sounds(std::vector<Condition>& rows) const {
    const auto from_to = [](double from, double to, double db) {
        return [=](double t) { return t >= from && t < to ? db : 0.0; };
    };

    rows.push_back(
        Mix(length(french, 1.0)).background(pink, -70).speech(french, 1.0, 1.0).made("French speaker, clean", true));
    rows.push_back(Mix(length(russian, 1.5))
                       .background(brown, -45)
                       .speech(russian, 1.5, active_at(russian, -35))
                       .made("Russian speaker, brown noise, SNR 10 dB"));
    rows.push_back(Mix(alone)
                       .background(pink, -60)
                       .add(key_clicks(alone, 6, 21), 0, from_dbfs(-12))
                       .made("key clicks 5-40 ms, 6 a second, alone"));
    rows.push_back(Mix(length(hold, 3.0))
                       .background(pink, -60)
                       .add(key_clicks(2.7, 6, 22), 0, from_dbfs(-12))
                       .speech(hold, 3.0, active_at(hold, -28))
                       .made("key clicks 5-40 ms, then speech"));
    rows.push_back(Mix(length(only_person, 1.0) + 1.0)
                       .background(pink, -60)
                       .speech(only_person, 1.0, active_at(only_person, -28))
                       .add(key_clicks(3.0, 6, 23), 1.0 + span(only_person) + 0.15, from_dbfs(-12))
                       .made("speech, then key clicks"));
    rows.push_back(Mix(alone)
                       .background(pink, -65, from_to(0.5, 5.5, 35))
                       .made("loud noise stops (pink, 5 s, 35 dB over the room)"));
    rows.push_back(Mix(length(hold, 3.0))
                       .background(cold_day, -40)
                       .speech(hold, 3.0, active_at(hold, -28))
                       .made("real music 12 dB beneath speech"));
    rows.push_back(Mix(length(only_person, 3.0))
                       .background(voices, -43)
                       .background(pink, -65)
                       .speech(only_person, 3.0, active_at(only_person, -28))
                       .made("three voices 15 dB beneath speech"));
    {
        // A radio comes on 2 s after the microphone opens and talks on.
        Condition row = Mix(48)
                            .background(voices, -30, [](double t) { return t < 2 ? -200.0 : 0.0; })
                            .background(pink, -65)
                            .made("three voices from 2 s on, without end");
        row.endless = true;
        rows.push_back(std::move(row));
    }
    rows.push_back(Mix(length(hold, 1.0) + 1.5 + span(password))
                       .background(pink, -60)
                       .speech(hold, 1.0, active_at(hold, -28))
                       .more_speech(password, 1.0 + span(hold) + 1.5, active_at(password, -28))
                       .made("two phrases 1.5 s apart: the first one"));
    rows.push_back(Mix(alone).background(coffee, -30).background(pink, -65).made("real music alone"));
    rows.push_back(Mix(length(two, 1.5))
                       .background(pink, -55)
                       .speech(two, 1.5, active_at(two, -30))
                       .made("one short word (\"two\", " + std::to_string(int(std::lround(span(two) * 1000))) +
                             " ms), SNR 25 dB"));
}

// The rows held out of the tuning, named so.
void Sources::add_held_out(std::vector<Condition>& rows) const {
    std::vector<Condition> held;
    held.push_back(Mix(length(french, 3.0))
                       .background(system, -38)
                       .speech(french, 3.0, active_at(french, -28))
                       .made("French speaker, real music 10 dB beneath"));
    held.push_back(Mix(length(russian, 3.0))
                       .background(voices_of_others, -40)
                       .background(pink, -65)
                       .speech(russian, 3.0, active_at(russian, -28))
                       .made("Russian speaker, three voices 12 dB beneath"));
    held.push_back(Mix(length(spanish, 8.0))
                       .background(brown, -68)
                       .background(brown, -40, [](double t) { return t < 5.5 ? 0.0
                                                                     : t < 6 ? (t - 5.5) * -120
                                                                             : -200; })
                       .speech(spanish, 8.0, active_at(spanish, -28))
                       .made("a train passes and stops, speech 2 s later"));
    held.push_back(Mix(alone)
                       .background(brown, -60)
                       .add(key_clicks(alone, 4, 31), 0, from_dbfs(-8))
                       .made("key clicks, 4 a second, alone, loud"));
    held.push_back(Mix(length(russian_short, 1.0) + 1.5 + span(french))
                       .background(pink, -50)
                       .speech(russian_short, 1.0, active_at(russian_short, -35))
                       .more_speech(french, 1.0 + span(russian_short) + 1.5, active_at(french, -35))
                       .made("two phrases 1.5 s apart, Russian then French, SNR 15 dB"));
    held.push_back(Mix(alone).background(system, -25).background(pink, -65).made("real music alone, loud"));
    held.push_back(Mix(length(one, 3.0))
                       .background(pink, -55)
                       .add(key_clicks(2.7, 5, 32), 0, from_dbfs(-14))
                       .speech(one, 3.0, active_at(one, -30))
                       .made("key clicks, then one short Russian word (" +
                             std::to_string(int(std::lround(span(one) * 1000))) + " ms)"));
    // Weak ends in steady pink noise: other speakers, other words.
    for (const auto& [file, voice, name, snr] : {std::tuple{"seconds", Voice::spanish, "Spanish \"seconds\"", 5.0},
                                                 std::tuple{"minutes", Voice::french, "French \"minutes\"", 5.0},
                                                 std::tuple{"vm-next", Voice::english, "\"...next\"", 10.0},
                                                 std::tuple{"vm-first", Voice::english, "\"first\"", 5.0}}) {
        const Speech weak = measure(prompt(file, voice));
        held.push_back(
            Mix(length(weak, 1.5))
                .background(pink, -45)
                .speech(weak, 1.5, active_at(weak, -45 + snr))
                .made(std::string("weak end (") + name + "), pink noise, SNR " + std::to_string(int(snr)) + " dB"));
    }
    // Phrases that trail off, as above: other words, other speakers, other noise.
    const struct {
        const char* first;
        const char* last;
        Voice voice;
        const char* name;
        bool pink;
        double snr;
    } trailing[] = {
        {"digits/9", "queue-minutes", Voice::english, "\"nine minutes\"", true, 10.0},
        {"digits/4", "seconds", Voice::russian, "Russian \"four seconds\"", true, 5.0},
        {"digits/3", "seconds", Voice::french, "French \"three seconds\"", false, 5.0},
        {"digits/6", "minutes", Voice::spanish, "Spanish \"six minutes\"", true, 10.0},
    };
    for (const auto& row : trailing)
        held.push_back(trailing_off_row(measure(prompt(row.first, row.voice)), measure(prompt(row.last, row.voice)),
                                        row.name, row.pink, row.snr));
    for (Condition& row : held) {
        row.name = "held out: " + row.name;
        row.held_out = true;
        rows.push_back(std::move(row));
    }
}

std::vector<Condition> make_conditions() {
    const Sources sources;
    std::vector<Condition> rows;
    sources.add_speech_in_noise(rows);
    sources.add_hard_cases(rows);
    sources.add_backgrounds_alone(rows);
    sources.add_other_voices_and_sounds(rows);
    sources.add_held_out(rows);
    return rows;
}

}  // namespace

const std::vector<Condition>& conditions() {
    // Built at the first call and kept until the program ends, so references to the rows stay
    // valid. If a sound is missing the exception leaves it unbuilt, and the next call tries again.
    static const std::vector<Condition> rows = make_conditions();
    return rows;
}

Detection detect_phrase(const Condition& row) {
    PhraseDetector detector;
    const std::span<const std::int16_t> all(row.samples);
    Detection found;
    // Pieces of 37 samples, 2.3 ms, do not line up with 10 ms frames, so the detector has to carry
    // partial ones over from call to call. Feeding stops at the first completed phrase, which
    // leaves its results in the detector to be read below.
    for (std::size_t at = 0; at < all.size() && !found.complete; at += 37) {
        const std::size_t piece = std::min<std::size_t>(37, all.size() - at);
        found.complete = detector.feed(all.subspan(at, piece));
        // The time at which the caller learns of the end: the close of the piece that completed
        // the phrase, so up to 2.3 ms late. If nothing completes it is the length of the row.
        found.completed_at = double(at + piece) / rate;
    }
    found.started = detector.in_phrase() || found.complete;
    // The onset, the end and the kept audio are read only for a completed phrase; otherwise these
    // fields keep their defaults.
    if (!found.complete) return found;
    found.onset = double(detector.onset_sample()) / rate;
    found.end = double(detector.end_sample()) / rate;
    // The kept audio is taken to start preroll_samples before the onset, or at the start of the
    // row if the onset comes sooner than that. Its end follows from its size and can differ from
    // the end the detector reports.
    found.phrase_start = std::max(0.0, found.onset - double(PhraseDetector::preroll_samples) / rate);
    found.phrase_end = found.phrase_start + double(detector.phrase().size()) / rate;
    return found;
}

Verdict judge(const Condition& row, const Detection& found) {
    Verdict v{true, 0, 0, 0, ""};
    // Later checks still run after a failure, but only the first reason is kept, so the order of
    // the checks decides which one is shown.
    const auto fail = [&v](const std::string& why) {
        v.pass = false;
        if (v.why.empty()) v.why = why;
    };
    if (row.endless) {
        if (found.started && !found.complete) fail("runs on past the end of the row");
        // Counted from the onset, not from the start of the row, with 0.05 s of tolerance.
        if (found.complete && found.completed_at - found.onset > 30.05) fail("runs on past 30 s");
        return v;
    }
    // A phrase that starts on noise and is dropped again is allowed; only a completed one fails.
    if (!row.has_speech) {
        if (found.complete) fail("a phrase from the background alone");
        return v;
    }
    if (!found.complete) {
        fail("never completes");
        return v;
    }
    // Only losses count: audio kept beyond the speech gives 0. If the kept audio starts at 1.08 s
    // and the speech at 1.00, then 0.08 s are missing, over the 0.05 allowed.
    v.missing_start = std::max(0.0, found.phrase_start - row.speech_start);
    v.missing_end = std::max(0.0, row.speech_end - found.phrase_end);
    // Negative if the phrase completed before the speech was over; the check of the missing end
    // deals with that case.
    v.request_after = found.completed_at - row.speech_end;
    if (found.onset < row.speech_start - 0.25) fail("starts on the background");
    if (v.missing_start > 0.05) fail("start cut");
    if (v.missing_end > 0.05) fail("end cut");
    if (v.request_after > 1.0) fail("ends late");
    // Uses the end the detector reports, not the end of the kept audio: it may lie up to 0.16 s
    // after the last sound, but not before it.
    if (row.exact_end && (found.end < row.speech_end || found.end > row.speech_end + 0.16)) fail("end not exact");
    return v;
}

}  // namespace vocix::test
