#include "imaging/quantise.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "common/fatal.h"

namespace vantilo {
namespace {

// The reference constants. Colour values carry kNetBiasShift fractional bits
// while learning; frequencies and biases carry kIntBiasShift.
constexpr int kPrimes[] = {499, 491, 487, 503};  // steps through the picture, chosen to avoid its period
constexpr int kCycles = 100;                     // learning cycles over the samples
constexpr int kNetBiasShift = 4;
constexpr int kIntBiasShift = 16;
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;  // 1/1024 of a unit
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusBias = 1 << kRadiusBiasShift;
constexpr int kRadiusDecrease = 30;  // the radius shrinks by 1/30 per cycle
constexpr int kAlphaBiasShift = 10;
constexpr int kInitialAlpha = 1 << kAlphaBiasShift;
constexpr int kRadBiasShift = 8;
constexpr int kRadBias = 1 << kRadBiasShift;
constexpr int kAlphaRadBias = 1 << (kAlphaBiasShift + kRadBiasShift);

}  // namespace

NeuQuant::NeuQuant(std::span<const std::uint8_t> rgb, int colours, int sampling_factor) : m_size(colours) {
    if (colours < 1 || colours > 256 || rgb.size() < 3 || sampling_factor < 1)
        fatal("NeuQuant: bad arguments");
    m_network.resize(std::size_t(m_size));
    m_bias.assign(std::size_t(m_size), 0);
    m_frequency.assign(std::size_t(m_size), kIntBias / m_size);
    m_radius_power.assign(std::size_t(std::max(m_size >> 3, 1)), 0);
    // The neurons start on the grey diagonal, evenly spaced.
    for (int i = 0; i < m_size; ++i) {
        int value = (i << (kNetBiasShift + 8)) / m_size;
        m_network[std::size_t(i)] = {value, value, value, 0};
    }
    learn(rgb, sampling_factor);

    m_palette.resize(std::size_t(m_size));
    for (int i = 0; i < m_size; ++i) {
        auto& neuron = m_network[std::size_t(i)];
        for (int c = 0; c < 3; ++c) {
            int value = (neuron[std::size_t(c)] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift;
            value = std::clamp(value, 0, 255);
            neuron[std::size_t(c)] = value;
            m_palette[std::size_t(i)][std::size_t(c)] = std::uint8_t(value);
        }
        neuron[3] = i;
    }
    build_index();
}

// Finds the neuron nearest to the colour and, separately, the one nearest
// after subtracting each neuron's bias, which favours rarely chosen neurons so
// that none stays unused; returns the latter.
int NeuQuant::contest(int red, int green, int blue) {
    int best_distance = INT_MAX;
    int best_biased_distance = INT_MAX;
    int best = 0;
    int best_biased = 0;
    for (int i = 0; i < m_size; ++i) {
        const auto& neuron = m_network[std::size_t(i)];
        int distance = std::abs(neuron[0] - red) + std::abs(neuron[1] - green) + std::abs(neuron[2] - blue);
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
        int biased = distance - (m_bias[std::size_t(i)] >> (kIntBiasShift - kNetBiasShift));
        if (biased < best_biased_distance) {
            best_biased_distance = biased;
            best_biased = i;
        }
        int beta_frequency = m_frequency[std::size_t(i)] >> kBetaShift;
        m_frequency[std::size_t(i)] -= beta_frequency;
        m_bias[std::size_t(i)] += beta_frequency << kGammaShift;
    }
    m_frequency[std::size_t(best)] += kBeta;
    m_bias[std::size_t(best)] -= kBetaGamma;
    return best_biased;
}

void NeuQuant::alter_single(int alpha, int index, int red, int green, int blue) {
    auto& neuron = m_network[std::size_t(index)];
    neuron[0] -= (alpha * (neuron[0] - red)) / kInitialAlpha;
    neuron[1] -= (alpha * (neuron[1] - green)) / kInitialAlpha;
    neuron[2] -= (alpha * (neuron[2] - blue)) / kInitialAlpha;
}

// Moves the neighbours within `radius` towards the colour, less the farther
// they are (m_radius_power holds the falling weights).
void NeuQuant::alter_neighbours(int radius, int index, int red, int green, int blue) {
    int low = std::max(index - radius, -1);
    int high = std::min(index + radius, m_size);
    int up = index + 1;
    int down = index - 1;
    std::size_t step = 1;
    while (up < high || down > low) {
        // Products stay in 32 bits: weights are below 2^18, colour differences below 2^12.
        int weight = m_radius_power[step++];
        if (up < high) {
            auto& neuron = m_network[std::size_t(up++)];
            neuron[0] -= (weight * (neuron[0] - red)) / kAlphaRadBias;
            neuron[1] -= (weight * (neuron[1] - green)) / kAlphaRadBias;
            neuron[2] -= (weight * (neuron[2] - blue)) / kAlphaRadBias;
        }
        if (down > low) {
            auto& neuron = m_network[std::size_t(down--)];
            neuron[0] -= (weight * (neuron[0] - red)) / kAlphaRadBias;
            neuron[1] -= (weight * (neuron[1] - green)) / kAlphaRadBias;
            neuron[2] -= (weight * (neuron[2] - blue)) / kAlphaRadBias;
        }
    }
}

void NeuQuant::learn(std::span<const std::uint8_t> rgb, int sampling_factor) {
    std::size_t length = rgb.size() - rgb.size() % 3;
    std::size_t sample_count = length / (3 * std::size_t(sampling_factor));
    sample_count = std::max<std::size_t>(sample_count, 1);
    std::size_t cycle_length = std::max<std::size_t>(sample_count / kCycles, 1);
    int alpha_decrease = 30 + (sampling_factor - 1) / 3;
    int alpha = kInitialAlpha;
    int initial_radius = (m_size >> 3) * kRadiusBias;
    int radius = initial_radius;

    auto set_radius_power = [&](int rad) {
        for (int j = 0; j < rad; ++j)
            m_radius_power[std::size_t(j)] = alpha * (((rad * rad - j * j) * kRadBias) / (rad * rad));
    };
    auto radius_in_neurons = [&] {
        int rad = radius >> kRadiusBiasShift;
        return rad <= 1 ? 0 : rad;
    };
    int rad = radius_in_neurons();
    set_radius_power(rad);

    // Visit the pixels in a scrambled order: a step of a prime number of
    // pixels that does not divide the picture's length reaches every pixel.
    std::size_t step = 3 * std::size_t(kPrimes[3]);
    for (int prime : kPrimes)
        if (length % std::size_t(prime) != 0) {
            step = 3 * std::size_t(prime);
            break;
        }
    step %= length;

    std::size_t position = 0;
    for (std::size_t i = 0; i < sample_count;) {
        int red = rgb[position] << kNetBiasShift;
        int green = rgb[position + 1] << kNetBiasShift;
        int blue = rgb[position + 2] << kNetBiasShift;
        int winner = contest(red, green, blue);
        alter_single(alpha, winner, red, green, blue);
        if (rad > 0)
            alter_neighbours(rad, winner, red, green, blue);
        position += step;
        if (position >= length)
            position -= length;
        ++i;
        if (i % cycle_length == 0) {
            alpha -= alpha / alpha_decrease;
            radius -= radius / kRadiusDecrease;
            rad = radius_in_neurons();
            set_radius_power(rad);
        }
    }
}

// Sorts the neurons by green and notes, for every green value, where the
// search for it should start.
void NeuQuant::build_index() {
    int previous_green = 0;
    int start = 0;
    int last = m_size - 1;
    for (int i = 0; i < m_size; ++i) {
        int smallest = i;
        for (int j = i + 1; j < m_size; ++j)
            if (m_network[std::size_t(j)][1] < m_network[std::size_t(smallest)][1])
                smallest = j;
        std::swap(m_network[std::size_t(i)], m_network[std::size_t(smallest)]);
        int green = m_network[std::size_t(i)][1];
        if (green != previous_green) {
            m_green_index[std::size_t(previous_green)] = (start + i) >> 1;
            for (int g = previous_green + 1; g < green; ++g)
                m_green_index[std::size_t(g)] = i;
            previous_green = green;
            start = i;
        }
    }
    m_green_index[std::size_t(previous_green)] = (start + last) >> 1;
    for (int g = previous_green + 1; g < 256; ++g)
        m_green_index[std::size_t(g)] = last;
}

// Searches outwards from the colour's green value in both directions, and
// stops each way once the green difference alone exceeds the best distance.
int NeuQuant::map(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const {
    int best_distance = 1000;  // above any distance of three 8-bit differences
    int best = 0;
    int up = m_green_index[green];
    int down = up - 1;
    auto consider = [&](const std::array<int, 4>& neuron, int distance) {
        distance += std::abs(neuron[0] - red);
        if (distance >= best_distance)
            return;
        distance += std::abs(neuron[2] - blue);
        if (distance < best_distance) {
            best_distance = distance;
            best = neuron[3];
        }
    };
    while (up < m_size || down >= 0) {
        if (up < m_size) {
            const auto& neuron = m_network[std::size_t(up)];
            int distance = neuron[1] - green;
            if (distance >= best_distance) {
                up = m_size;
            } else {
                ++up;
                consider(neuron, std::abs(distance));
            }
        }
        if (down >= 0) {
            const auto& neuron = m_network[std::size_t(down)];
            int distance = green - neuron[1];
            if (distance >= best_distance) {
                down = -1;
            } else {
                --down;
                consider(neuron, std::abs(distance));
            }
        }
    }
    return best;
}

}  // namespace vantilo
