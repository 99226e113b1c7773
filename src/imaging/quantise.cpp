#include "imaging/quantise.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "common/cpu_dispatch.h"
#include "common/fatal.h"

#if defined(VANTILO_CPU_FEATURES_FROM_LOADER)
#include <immintrin.h>
#endif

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
// A channel value no neuron reaches while learning (they stay within
// 0..255 << kNetBiasShift), small enough that four differences from it fit
// in an int.
constexpr int kOutsideTheCube = 1 << 24;

}  // namespace

NeuQuant::NeuQuant(std::span<const std::uint8_t> rgb, int colours, int sampling_factor)
    : NeuQuant(rgb, SampleChannels::Rgb, colours, sampling_factor) {}

NeuQuant::NeuQuant(std::span<const std::uint8_t> samples, SampleChannels channels, int colours, int sampling_factor)
    : m_size(colours), m_channels(int(channels)) {
    if (colours < 1 || colours > 256 || samples.size() < std::size_t(m_channels) || sampling_factor < 1)
        fatal("NeuQuant: bad arguments");
    // The arrays run to a whole number of eight neurons. The ones past
    // m_size sit far outside the colour cube, so that no sample is ever
    // nearest to them, and with no frequency their bias never moves.
    std::size_t padded = (std::size_t(m_size) + 7) & ~std::size_t(7);
    m_bias.assign(padded, 0);
    m_frequency.assign(padded, 0);
    std::fill_n(m_frequency.begin(), m_size, kIntBias / m_size);
    for (auto& channel : m_learning)
        channel.assign(padded, kOutsideTheCube);
    m_radius_weights.assign(std::size_t(2 * std::max(m_size >> 3, 1)), 0);
    // The neurons start on the grey diagonal, evenly spaced, and opaque:
    // most pictures are mostly opaque, and learning pulls neurons towards
    // the transparent pixels there are.
    for (int i = 0; i < m_size; ++i) {
        int value = (i << (kNetBiasShift + 8)) / m_size;
        for (std::size_t c = 0; c < 3; ++c)
            m_learning[c][std::size_t(i)] = value;
        m_learning[3][std::size_t(i)] = 255 << kNetBiasShift;
    }
    learn(samples, sampling_factor);

    m_network.resize(std::size_t(m_size));
    m_palette.resize(std::size_t(m_size));
    m_palette_rgba.resize(std::size_t(m_size));
    for (int i = 0; i < m_size; ++i) {
        auto& neuron = m_network[std::size_t(i)];
        for (std::size_t c = 0; c < 4; ++c) {
            int value = (m_learning[c][std::size_t(i)] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift;
            neuron[c] = std::clamp(value, 0, 255);
        }
        if (m_channels == 3)
            neuron[3] = 255;
        for (std::size_t c = 0; c < 3; ++c)
            m_palette[std::size_t(i)][c] = std::uint8_t(neuron[c]);
        m_palette_rgba[std::size_t(i)] = {std::uint8_t(neuron[0]), std::uint8_t(neuron[1]), std::uint8_t(neuron[2]),
                                          std::uint8_t(neuron[3])};
        neuron[4] = i;
    }
    for (auto& channel : m_learning)
        channel = {};
    build_index();
}

namespace {

// What one contest reads and changes: the neurons' channels, and their
// frequencies and biases.
struct Contestants {
    const int* channel[4];
    int* bias;
    int* frequency;
    int size;
    int channels;
};

struct Winners {
    int nearest;
    int nearest_biased;
};

// Neurons from..size, one at a time; `winners` holds the first minimum of
// the neurons before `from`, with its distances.
Winners contest_from(const Contestants& n, const int* sample, int from, Winners winners, int best_distance,
                     int best_biased_distance) {
    for (int i = from; i < n.size; ++i) {
        int distance = std::abs(n.channel[0][i] - sample[0]) + std::abs(n.channel[1][i] - sample[1]) +
                       std::abs(n.channel[2][i] - sample[2]);
        if (n.channels == 4)
            distance += std::abs(n.channel[3][i] - sample[3]);
        if (distance < best_distance) {
            best_distance = distance;
            winners.nearest = i;
        }
        int biased = distance - (n.bias[i] >> (kIntBiasShift - kNetBiasShift));
        if (biased < best_biased_distance) {
            best_biased_distance = biased;
            winners.nearest_biased = i;
        }
        int beta_frequency = n.frequency[i] >> kBetaShift;
        n.frequency[i] -= beta_frequency;
        n.bias[i] += beta_frequency << kGammaShift;
    }
    return winners;
}

#if defined(VANTILO_CPU_FEATURES_FROM_LOADER)
// The same contest, eight neurons at a time. Every lane keeps the first
// minimum it has seen (a later neuron must be strictly nearer to replace
// it), so the lane minimum with the lowest index is the first minimum of all
// the neurons, as in the loop above.
[[gnu::target("avx2")]] inline __m256i load8(const int* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[gnu::target("avx2")]] Winners contest_avx2(const Contestants& n, const int* sample) {
    const __m256i eight = _mm256_set1_epi32(8);
    __m256i s[4];
    for (int c = 0; c < 4; ++c)
        s[c] = _mm256_set1_epi32(sample[c]);
    __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i best = _mm256_set1_epi32(INT_MAX), best_index = _mm256_setzero_si256();
    __m256i best_biased = _mm256_set1_epi32(INT_MAX), best_biased_index = _mm256_setzero_si256();
    int vector_end = n.size & ~7;
    for (int i = 0; i < vector_end; i += 8) {
        __m256i distance = _mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(load8(n.channel[0] + i), s[0])),
                                            _mm256_abs_epi32(_mm256_sub_epi32(load8(n.channel[1] + i), s[1])));
        distance = _mm256_add_epi32(distance, _mm256_abs_epi32(_mm256_sub_epi32(load8(n.channel[2] + i), s[2])));
        if (n.channels == 4)
            distance = _mm256_add_epi32(distance, _mm256_abs_epi32(_mm256_sub_epi32(load8(n.channel[3] + i), s[3])));
        __m256i nearer = _mm256_cmpgt_epi32(best, distance);
        best = _mm256_min_epi32(best, distance);
        best_index = _mm256_blendv_epi8(best_index, index, nearer);

        __m256i bias = load8(n.bias + i);
        __m256i biased = _mm256_sub_epi32(distance, _mm256_srai_epi32(bias, kIntBiasShift - kNetBiasShift));
        __m256i nearer_biased = _mm256_cmpgt_epi32(best_biased, biased);
        best_biased = _mm256_min_epi32(best_biased, biased);
        best_biased_index = _mm256_blendv_epi8(best_biased_index, index, nearer_biased);

        __m256i frequency = load8(n.frequency + i);
        __m256i beta_frequency = _mm256_srai_epi32(frequency, kBetaShift);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(n.frequency + i), _mm256_sub_epi32(frequency, beta_frequency));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(n.bias + i),
                            _mm256_add_epi32(bias, _mm256_slli_epi32(beta_frequency, kGammaShift)));
        index = _mm256_add_epi32(index, eight);
    }

    alignas(32) int lanes[4][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), best);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), best_index);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), best_biased);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[3]), best_biased_index);
    Winners winners{0, 0};
    int best_distance = INT_MAX, best_biased_distance = INT_MAX;
    for (int lane = 0; lane < 8; ++lane) {
        if (lanes[0][lane] < best_distance || (lanes[0][lane] == best_distance && lanes[1][lane] < winners.nearest)) {
            best_distance = lanes[0][lane];
            winners.nearest = lanes[1][lane];
        }
        if (lanes[2][lane] < best_biased_distance ||
            (lanes[2][lane] == best_biased_distance && lanes[3][lane] < winners.nearest_biased)) {
            best_biased_distance = lanes[2][lane];
            winners.nearest_biased = lanes[3][lane];
        }
    }
    return contest_from(n, sample, vector_end, winners, best_distance, best_biased_distance);
}
#endif

}  // namespace

// Finds the neuron nearest to the colour and, separately, the one nearest
// after subtracting each neuron's bias, which favours rarely chosen neurons so
// that none stays unused; returns the latter.
int NeuQuant::contest(const Sample& sample) {
    Contestants neurons{{m_learning[0].data(), m_learning[1].data(), m_learning[2].data(), m_learning[3].data()},
                        m_bias.data(),
                        m_frequency.data(),
                        int(m_bias.size()),
                        m_channels};
#if defined(VANTILO_CPU_FEATURES_FROM_LOADER)
    Winners winners = cpu::has_avx2() ? contest_avx2(neurons, sample.data())
                                      : contest_from(neurons, sample.data(), 0, {0, 0}, INT_MAX, INT_MAX);
#else
    Winners winners = contest_from(neurons, sample.data(), 0, {0, 0}, INT_MAX, INT_MAX);
#endif
    m_frequency[std::size_t(winners.nearest)] += kBeta;
    m_bias[std::size_t(winners.nearest)] -= kBetaGamma;
    return winners.nearest_biased;
}

void NeuQuant::alter_single(int alpha, int index, const Sample& sample) {
    for (std::size_t c = 0; c < std::size_t(m_channels); ++c) {
        int& value = m_learning[c][std::size_t(index)];
        value -= (alpha * (value - sample[c])) / kInitialAlpha;
    }
}

namespace {

// values[j] -= weights[j] * (values[j] - target) / kAlphaRadBias, rounded
// towards zero. Products stay in 32 bits: weights are below 2^18, colour
// differences below 2^12.
[[gnu::always_inline]] inline void pull_towards_body(int* values, const int* weights, int count, int target) {
    for (int j = 0; j < count; ++j)
        values[j] -= (weights[j] * (values[j] - target)) / kAlphaRadBias;
}

VANTILO_AVX2_VARIANTS(void, pull_towards, (int* values, const int* weights, int count, int target),
                      (values, weights, count, target))

}  // namespace

// Moves the neighbours within `radius` towards the colour, less the farther
// they are. m_radius_weights holds the weights from `radius` - 1 neurons
// below to `radius` - 1 above, with none for the neuron itself; every
// neuron moves on its own, so each channel is one pass over its array.
void NeuQuant::alter_neighbours(int radius, int index, const Sample& sample) {
    int first = std::max(index - radius + 1, 0);
    int last = std::min(index + radius - 1, m_size - 1);
    const int* weights = m_radius_weights.data() + (first - index + radius - 1);
    for (std::size_t c = 0; c < std::size_t(m_channels); ++c)
        pull_towards(m_learning[c].data() + first, weights, last - first + 1, sample[c]);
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

    // The weight of a neighbour j neurons away, for j below rad: it falls
    // off with the square of the distance. The winner itself gets none.
    auto set_radius_power = [&](int rad) {
        if (rad == 0)
            return;
        int* centre = m_radius_weights.data() + (rad - 1);
        centre[0] = 0;
        for (int j = 1; j < rad; ++j)
            centre[j] = centre[-j] = alpha * (((rad * rad - j * j) * kRadBias) / (rad * rad));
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
