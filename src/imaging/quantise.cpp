#include "imaging/quantise.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <unordered_map>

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

NeuQuant::NeuQuant(std::span<const std::uint8_t> rgb, int colours, int sampling_factor)
    : NeuQuant(rgb, SampleChannels::Rgb, colours, sampling_factor) {}

NeuQuant::NeuQuant(std::span<const std::uint8_t> samples, SampleChannels channels, int colours, int sampling_factor)
    : m_size(colours), m_channels(int(channels)) {
    if (colours < 1 || colours > 256 || samples.size() < std::size_t(m_channels) || sampling_factor < 1)
        fatal("NeuQuant: bad arguments");
    m_network.resize(std::size_t(m_size));
    m_bias.assign(std::size_t(m_size), 0);
    m_frequency.assign(std::size_t(m_size), kIntBias / m_size);
    m_radius_power.assign(std::size_t(std::max(m_size >> 3, 1)), 0);
    // The neurons start on the grey diagonal, evenly spaced, and opaque:
    // most pictures are mostly opaque, and learning pulls neurons towards
    // the transparent pixels there are.
    for (int i = 0; i < m_size; ++i) {
        int value = (i << (kNetBiasShift + 8)) / m_size;
        m_network[std::size_t(i)] = {value, value, value, 255 << kNetBiasShift, 0};
    }
    learn(samples, sampling_factor);

    m_palette.resize(std::size_t(m_size));
    m_palette_rgba.resize(std::size_t(m_size));
    for (int i = 0; i < m_size; ++i) {
        auto& neuron = m_network[std::size_t(i)];
        for (int c = 0; c < m_channels; ++c) {
            int value = (neuron[std::size_t(c)] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift;
            value = std::clamp(value, 0, 255);
            neuron[std::size_t(c)] = value;
        }
        if (m_channels == 3)
            neuron[3] = 255;
        for (std::size_t c = 0; c < 3; ++c)
            m_palette[std::size_t(i)][c] = std::uint8_t(neuron[c]);
        m_palette_rgba[std::size_t(i)] = {std::uint8_t(neuron[0]), std::uint8_t(neuron[1]), std::uint8_t(neuron[2]),
                                          std::uint8_t(neuron[3])};
        neuron[4] = i;
    }
    build_index();
}

// Finds the neuron nearest to the colour and, separately, the one nearest
// after subtracting each neuron's bias, which favours rarely chosen neurons so
// that none stays unused; returns the latter.
int NeuQuant::contest(const Sample& sample) {
    int best_distance = INT_MAX;
    int best_biased_distance = INT_MAX;
    int best = 0;
    int best_biased = 0;
    for (int i = 0; i < m_size; ++i) {
        const auto& neuron = m_network[std::size_t(i)];
        int distance =
            std::abs(neuron[0] - sample[0]) + std::abs(neuron[1] - sample[1]) + std::abs(neuron[2] - sample[2]);
        if (m_channels == 4)
            distance += std::abs(neuron[3] - sample[3]);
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

void NeuQuant::alter_single(int alpha, int index, const Sample& sample) {
    auto& neuron = m_network[std::size_t(index)];
    for (std::size_t c = 0; c < std::size_t(m_channels); ++c)
        neuron[c] -= (alpha * (neuron[c] - sample[c])) / kInitialAlpha;
}

// Moves the neighbours within `radius` towards the colour, less the farther
// they are (m_radius_power holds the falling weights).
void NeuQuant::alter_neighbours(int radius, int index, const Sample& sample) {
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
            for (std::size_t c = 0; c < std::size_t(m_channels); ++c)
                neuron[c] -= (weight * (neuron[c] - sample[c])) / kAlphaRadBias;
        }
        if (down > low) {
            auto& neuron = m_network[std::size_t(down--)];
            for (std::size_t c = 0; c < std::size_t(m_channels); ++c)
                neuron[c] -= (weight * (neuron[c] - sample[c])) / kAlphaRadBias;
        }
    }
}

void NeuQuant::learn(std::span<const std::uint8_t> samples, int sampling_factor) {
    std::size_t channels = std::size_t(m_channels);
    std::size_t length = samples.size() - samples.size() % channels;
    std::size_t sample_count = length / (channels * std::size_t(sampling_factor));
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
    std::size_t step = channels * std::size_t(kPrimes[3]);
    for (int prime : kPrimes)
        if (length % std::size_t(prime) != 0) {
            step = channels * std::size_t(prime);
            break;
        }
    step %= length;

    std::size_t position = 0;
    for (std::size_t i = 0; i < sample_count;) {
        Sample sample{};
        for (std::size_t c = 0; c < channels; ++c)
            sample[c] = samples[position + c] << kNetBiasShift;
        int winner = contest(sample);
        alter_single(alpha, winner, sample);
        if (rad > 0)
            alter_neighbours(rad, winner, sample);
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

int NeuQuant::map(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const { return map(red, green, blue, 255); }

// Searches outwards from the colour's green value in both directions, and
// stops each way once the green difference alone exceeds the best distance.
int NeuQuant::map(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha) const {
    int best_distance = 1100;  // above any distance of four 8-bit differences
    int best = 0;
    int up = m_green_index[green];
    int down = up - 1;
    auto consider = [&](const Neuron& neuron, int distance) {
        distance += std::abs(neuron[0] - red);
        if (distance >= best_distance)
            return;
        distance += std::abs(neuron[2] - blue);
        if (m_channels == 4)
            distance += std::abs(neuron[3] - alpha);
        if (distance < best_distance) {
            best_distance = distance;
            best = neuron[4];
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

namespace {

// NeuQuant learns from about this many pixels at most: its cost is 256
// neuron updates per sample, and beyond a few hundred thousand samples the
// palette hardly changes.
constexpr std::size_t kLearningSamples = 1 << 18;
constexpr int kMaxSamplingFactor = 30;  // the paper's coarsest setting

std::uint32_t pack(PaletteEntry entry) {
    return std::uint32_t(entry[0]) << 24 | std::uint32_t(entry[1]) << 16 | std::uint32_t(entry[2]) << 8 | entry[3];
}

PaletteEntry pixel_at(std::span<const std::uint8_t> samples, std::size_t pixel, unsigned channels) {
    const std::uint8_t* p = samples.data() + pixel * channels;
    return {p[0], p[1], p[2], channels == 4 ? p[3] : std::uint8_t(255)};
}

// The distinct colours in sorted order, or nothing when there are more than `limit`.
std::optional<std::vector<std::uint32_t>> distinct_colours(std::span<const std::uint8_t> samples, unsigned channels,
                                                           std::size_t limit) {
    std::vector<std::uint32_t> colours;
    std::unordered_map<std::uint32_t, bool> seen;
    std::optional<std::uint32_t> last;
    for (std::size_t pixel = 0; pixel * channels < samples.size(); ++pixel) {
        std::uint32_t colour = pack(pixel_at(samples, pixel, channels));
        if (colour == last)  // runs of one colour are common; skip the lookup
            continue;
        last = colour;
        if (seen.emplace(colour, true).second) {
            if (colours.size() == limit)
                return std::nullopt;
            colours.push_back(colour);
        }
    }
    std::sort(colours.begin(), colours.end());
    return colours;
}

// Puts the entries that are not opaque first, keeping the order otherwise,
// and renumbers the pixels to match.
void opaque_entries_last(IndexedPixels& indexed) {
    std::vector<std::size_t> order(indexed.palette.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return indexed.palette[i][3] != 255; });
    std::vector<std::uint8_t> new_index(order.size());
    std::vector<PaletteEntry> palette(order.size());
    for (std::size_t position = 0; position < order.size(); ++position) {
        new_index[order[position]] = std::uint8_t(position);
        palette[position] = indexed.palette[order[position]];
    }
    indexed.palette = std::move(palette);
    for (std::uint8_t& index : indexed.indices)
        index = new_index[index];
}

}  // namespace

IndexedPixels index_colours(const DecodedImage& image, int max_colours) {
    if ((image.layout != PixelLayout::Rgb8 && image.layout != PixelLayout::Rgba8) || max_colours < 2 ||
        max_colours > 256)
        fatal("index_colours: needs 8-bit RGB or RGBA and 2..256 colours");
    unsigned channels = channel_count(image.layout);
    std::span<const std::uint8_t> samples = image.u8();
    std::size_t pixels = std::size_t(image.width) * image.height;
    IndexedPixels indexed;
    indexed.indices.resize(pixels);

    if (auto colours = distinct_colours(samples, channels, std::size_t(max_colours))) {
        std::unordered_map<std::uint32_t, std::uint8_t> index_of;
        for (std::uint32_t colour : *colours) {
            index_of.emplace(colour, std::uint8_t(indexed.palette.size()));
            indexed.palette.push_back({std::uint8_t(colour >> 24), std::uint8_t(colour >> 16),
                                       std::uint8_t(colour >> 8), std::uint8_t(colour)});
        }
        std::optional<std::uint32_t> last;
        std::uint8_t last_index = 0;
        for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
            std::uint32_t colour = pack(pixel_at(samples, pixel, channels));
            if (colour != last) {
                last = colour;
                last_index = index_of.at(colour);
            }
            indexed.indices[pixel] = last_index;
        }
        indexed.exact = true;
        opaque_entries_last(indexed);
        return indexed;
    }

    bool transparent = false, translucent = false;
    if (channels == 4)
        for (std::size_t i = 3; i < samples.size(); i += 4) {
            transparent = transparent || samples[i] == 0;
            translucent = translucent || (samples[i] != 0 && samples[i] != 255);
        }
    // The pixels NeuQuant learns from: all but the fully transparent ones,
    // with their alpha only when it varies.
    SampleChannels learned = translucent ? SampleChannels::Rgba : SampleChannels::Rgb;
    std::size_t learned_channels = std::size_t(learned);
    std::vector<std::uint8_t> visible;
    visible.reserve(pixels * learned_channels);
    for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
        PaletteEntry entry = pixel_at(samples, pixel, channels);
        if (entry[3] != 0)
            visible.insert(visible.end(), entry.begin(), entry.begin() + std::ptrdiff_t(learned_channels));
    }
    int reserved = transparent ? 1 : 0;
    std::size_t visible_pixels = visible.size() / learned_channels;
    int sampling_factor =
        int(std::clamp<std::size_t>((visible_pixels + kLearningSamples - 1) / kLearningSamples, 1, kMaxSamplingFactor));
    if (visible_pixels == 0) {
        // Only transparent pixels, in more hidden colours than entries.
        indexed.palette = {{0, 0, 0, 0}};
        std::fill(indexed.indices.begin(), indexed.indices.end(), std::uint8_t(0));
        return indexed;
    }
    NeuQuant network(visible, learned, max_colours - reserved, sampling_factor);
    indexed.palette = network.palette_rgba();
    std::uint8_t clear = std::uint8_t(indexed.palette.size());
    if (transparent)
        indexed.palette.push_back({0, 0, 0, 0});
    std::optional<std::uint32_t> last;
    std::uint8_t last_index = 0;
    for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
        PaletteEntry entry = pixel_at(samples, pixel, channels);
        if (entry[3] == 0) {
            indexed.indices[pixel] = clear;
            continue;
        }
        std::uint32_t colour = pack(entry);
        if (colour != last) {
            last = colour;
            last_index = std::uint8_t(network.map(entry[0], entry[1], entry[2], entry[3]));
        }
        indexed.indices[pixel] = last_index;
    }
    opaque_entries_last(indexed);
    return indexed;
}

}  // namespace vantilo
