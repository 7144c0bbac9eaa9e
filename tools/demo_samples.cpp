#include "tools/demo_samples.h"

#include <algorithm>
#include <cmath>

namespace demo {

namespace {

constexpr double kPi = 3.14159265358979323846;

// xorshift32: the integer noise source of every drum.
class Noise {
  public:
    explicit Noise(uint32_t seed) : state_(seed) {}
    // Uniform in -1..1.
    double Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

  private:
    uint32_t state_;
};

// Scales the signal so that its peak is `peak` of full scale and converts it.
std::vector<int16_t> ToSamples(const std::vector<double> &signal, double peak, int bits) {
    double largest = 1e-9;
    for (double value : signal)
        largest = std::max(largest, std::fabs(value));
    double full = bits == 8 ? 127.0 : 32767.0;
    std::vector<int16_t> samples(signal.size());
    for (size_t i = 0; i < signal.size(); ++i) {
        samples[i] = static_cast<int16_t>(std::lround(signal[i] / largest * peak * full));
    }
    return samples;
}

// A band-limited saw-like tone: harmonics 1..count of `cycles` cycles over `frames`,
// rolled off a little faster than a saw so that it stays warm.
double SoftSaw(double phase, int count) {
    double value = 0;
    for (int n = 1; n <= count; ++n)
        value += std::sin(n * phase) / std::pow(n, 1.25);
    return value;
}

} // namespace

std::vector<int16_t> Kick() {
    const int frames = kDrumRate * 45 / 100;
    std::vector<double> signal(frames);
    Noise noise(0x1234567u);
    double phase = 0;
    for (int i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / kDrumRate;
        double frequency = 44.0 + 120.0 * std::exp(-t * 28.0);
        phase += 2 * kPi * frequency / kDrumRate;
        double body = std::sin(phase) * std::exp(-t * 6.5);
        double click = noise.Next() * std::exp(-t * 900.0) * 0.35;
        signal[i] = std::tanh(1.6 * body) + click;
    }
    return ToSamples(signal, 0.8, 16);
}

std::vector<int16_t> Snare() {
    const int frames = kDrumRate * 28 / 100;
    std::vector<double> signal(frames);
    Noise noise(0xBADC0DEu);
    double low = 0;
    for (int i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / kDrumRate;
        double white = noise.Next();
        low += 0.25 * (white - low);
        double hiss = (white - low) * std::exp(-t * 15.0);
        double tone = (std::sin(2 * kPi * 185.0 * t) + 0.5 * std::sin(2 * kPi * 330.0 * t)) *
                      std::exp(-t * 32.0);
        signal[i] = 0.75 * hiss + 0.55 * tone;
    }
    return ToSamples(signal, 0.75, 16);
}

std::vector<int16_t> HiHat() {
    const int frames = kDrumRate * 12 / 100;
    std::vector<double> signal(frames);
    Noise noise(0xC0FFEEu);
    double previous = 0;
    for (int i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / kDrumRate;
        double white = noise.Next();
        signal[i] = (white - previous) * std::exp(-t * 38.0);
        previous = white;
    }
    return ToSamples(signal, 0.7, 8);
}

std::vector<int16_t> Crash() {
    const int frames = kDrumRate * 16 / 10;
    std::vector<double> signal(frames);
    Noise noise(0xFACADEu);
    double previous = 0;
    double band = 0;
    for (int i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / kDrumRate;
        double white = noise.Next();
        double high = white - previous;
        previous = white;
        band += 0.5 * (high - band);
        double attack = std::min(1.0, t * 400.0);
        signal[i] = (0.6 * high + 0.5 * band) * attack * std::exp(-t * 2.4);
    }
    return ToSamples(signal, 0.6, 8);
}

std::vector<int16_t> PluckedBass() {
    // A plucked string: a delay line of one period, excited with softened noise and
    // averaged on every pass, so that the high harmonics die first.
    const int period = 337; // 88200 / 337.5 Hz is middle C within a few cents
    const int frames = kBassRate * 9 / 10;
    std::vector<double> line(period);
    Noise noise(0x5EED5u);
    double smooth = 0;
    for (double &value : line) {
        smooth += 0.45 * (noise.Next() - smooth);
        value = smooth;
    }
    std::vector<double> signal(frames);
    double fundamental = kBassRate / (period + 0.5);
    for (int i = 0; i < frames; ++i) {
        int here = i % period;
        int next = (i + 1) % period;
        double out = line[here];
        line[here] = 0.4985 * (line[here] + line[next]);
        double t = static_cast<double>(i) / kBassRate;
        double body = std::sin(2 * kPi * fundamental * t) * std::exp(-t * 2.5) * 0.35;
        signal[i] = out + body;
    }
    return ToSamples(signal, 0.8, 16);
}

std::vector<int16_t> Pad() {
    // Three soft saws, 99, 100 and 101 cycles over the loop: a slow chorus that repeats
    // seamlessly.
    std::vector<double> signal(kPadLoopFrames);
    for (int i = 0; i < kPadLoopFrames; ++i) {
        double position = static_cast<double>(i) / kPadLoopFrames;
        signal[i] = SoftSaw(2 * kPi * 100 * position, 18) +
                    0.8 * SoftSaw(2 * kPi * 99 * position, 18) +
                    0.8 * SoftSaw(2 * kPi * 101 * position, 18);
    }
    return ToSamples(signal, 0.6, 16);
}

std::vector<int16_t> Lead() {
    // A hollow square with a little of the even harmonics, four periods; the last three
    // loop.
    const int frames = kLeadLoopStart + kLeadLoopFrames;
    std::vector<double> signal(frames);
    for (int i = 0; i < frames; ++i) {
        double phase = 2 * kPi * static_cast<double>(i) / 256.0;
        double value = 0;
        for (int n = 1; n <= 15; ++n) {
            double weight = (n % 2 == 1 ? 1.0 : 0.3) / n;
            value += weight * std::sin(n * phase);
        }
        signal[i] = value;
    }
    return ToSamples(signal, 0.6, 16);
}

std::vector<int16_t> Bell() {
    // Two-operator FM with a falling index: a soft electric-piano bell.
    const int frames = kPeriod128Rate * 12 / 10;
    std::vector<double> signal(frames);
    double frequency = kPeriod128Rate / 128.0;
    for (int i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / kPeriod128Rate;
        double index = 2.2 * std::exp(-t * 5.0) + 0.25;
        double modulator = std::sin(2 * kPi * frequency * t);
        double carrier = std::sin(2 * kPi * frequency * t + index * modulator);
        double tine = 0.25 * std::sin(2 * kPi * frequency * 4.0 * t) * std::exp(-t * 12.0);
        signal[i] = (carrier + tine) * std::exp(-t * 2.6) * std::min(1.0, t * 600.0);
    }
    return ToSamples(signal, 0.75, 16);
}

} // namespace demo
