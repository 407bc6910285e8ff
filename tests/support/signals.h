// Synthetic 16 kHz signals for phrase detection: noise, speech-like bursts, clicks.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace vocix::test {

inline constexpr int rate = 16'000;

class Signal {
public:
    // Gaussian-ish background noise of the given RMS.
    Signal& noise(double seconds, double rms) {
        for (int i = 0; i < count(seconds); ++i) add(next_noise() * rms);
        return *this;
    }
    // Noise whose RMS grows geometrically from `from` to `to`.
    Signal& rising_noise(double seconds, double from, double to) {
        const int n = count(seconds);
        for (int i = 0; i < n; ++i) add(next_noise() * from * std::pow(to / from, double(i) / n));
        return *this;
    }
    // A voiced sound: 140 Hz and harmonics, its loudness swelling with four
    // syllables a second, over background noise of `noise_rms`.
    Signal& speech(double seconds, double rms = 4000, double noise_rms = 200) {
        for (int i = 0; i < count(seconds); ++i) {
            const double t = double(i) / rate;
            const double syllables = 0.7 + 0.3 * std::sin(2 * M_PI * 4 * t);
            double voice = 0;
            for (int h = 1; h <= 6; ++h) voice += std::sin(2 * M_PI * 140 * h * t) / h;
            add(voice * rms * 0.8 * syllables + next_noise() * noise_rms);
        }
        return *this;
    }
    // A loud, short knock over the noise.
    Signal& click(double seconds, double noise_rms = 200) {
        for (int i = 0; i < count(seconds); ++i) add(((i / 8) % 2 ? 12000.0 : -12000.0) + next_noise() * noise_rms);
        return *this;
    }
    Signal& silence(double seconds) {
        samples.resize(samples.size() + count(seconds), 0);
        return *this;
    }
    double seconds() const { return double(samples.size()) / rate; }

    std::vector<std::int16_t> samples;

private:
    static int count(double seconds) { return static_cast<int>(std::lround(seconds * rate)); }
    void add(double value) {
        samples.push_back(static_cast<std::int16_t>(std::fmax(-32768.0, std::fmin(32767.0, std::round(value)))));
    }
    // Sum of uniforms, unit RMS, from a fixed seed so every run is the same.
    double next_noise() {
        double sum = 0;
        for (int i = 0; i < 4; ++i) {
            state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
            sum += double(state_ >> 11) / double(1ULL << 53) - 0.5;
        }
        return sum * std::sqrt(3.0);
    }
    std::uint64_t state_ = 42;
};

}  // namespace vocix::test
