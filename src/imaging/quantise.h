#pragma once
// Colour quantisation for palette formats: Dekker's NeuQuant self-organising
// network ("Kohonen neural networks for optimal colour quantization",
// Network: Computation in Neural Systems 5, 1994), written from the paper's
// published description and its reference constants.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/image.h"

namespace vantilo {

using PaletteColour = std::array<std::uint8_t, 3>;  // red, green, blue
using PaletteEntry = std::array<std::uint8_t, 4>;   // red, green, blue, alpha

// What the network learns from: packed red-green-blue samples, or
// red-green-blue-alpha samples, where the alpha is a fourth dimension that
// weighs as much as each colour.
enum class SampleChannels { Rgb = 3, Rgba = 4 };

class NeuQuant {
public:
    // Learns a palette of `colours` entries (1..256) from `samples` of at
    // least one pixel. A sampling factor of 1 visits every pixel once; n
    // visits about one pixel in n.
    NeuQuant(std::span<const std::uint8_t> rgb, int colours, int sampling_factor);
    NeuQuant(std::span<const std::uint8_t> samples, SampleChannels channels, int colours, int sampling_factor);

    // The entries; with Rgb samples every alpha is 255.
    const std::vector<PaletteColour>& palette() const { return m_palette; }
    const std::vector<PaletteEntry>& palette_rgba() const { return m_palette_rgba; }

    // The index of the palette entry nearest to the colour (the alpha counts
    // only for a network learned from Rgba samples).
    int map(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const;
    int map(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha) const;

private:
    using Neuron = std::array<int, 5>;  // red, green, blue, alpha, palette index
    using Sample = std::array<int, 4>;

    void learn(std::span<const std::uint8_t> samples, int sampling_factor);
    int contest(const Sample& sample);
    void alter_single(int alpha, int index, const Sample& sample);
    void alter_neighbours(int radius, int index, const Sample& sample);
    void build_index();

    // While learning, each channel of the neurons is an array of its own
    // (red, green, blue, alpha), so that the contest reads eight neurons at
    // once; the alpha is used only with Rgba samples.
    std::array<std::vector<int>, 4> m_learning;
    // The learned neurons, sorted by green for map().
    std::vector<Neuron> m_network;
    std::vector<int> m_bias;
    std::vector<int> m_frequency;
    std::vector<int> m_radius_weights;
    std::array<int, 256> m_green_index{};
    std::vector<PaletteColour> m_palette;
    std::vector<PaletteEntry> m_palette_rgba;
    int m_size;
    int m_channels;
};

// An 8-bit RGB or RGBA image as palette indices, one byte per pixel.
struct IndexedPixels {
    std::vector<PaletteEntry> palette;  // at most the asked number of entries
    std::vector<std::uint8_t> indices;
    bool exact = false;  // every pixel kept its colour and alpha
};

// Indexes `image` (8-bit RGB or RGBA) with at most `max_colours` (2..256)
// entries. When it has no more distinct colours than that (alpha counted),
// the palette is exactly those colours and nothing is lost. Otherwise fully
// transparent pixels share one entry (0, 0, 0, 0), and NeuQuant learns the
// others from the rest: from colour and alpha when some pixels are partly
// transparent, from colour alone when every other pixel is opaque. Entries
// that are not opaque come first, so that a PNG tRNS chunk stays short.
IndexedPixels index_colours(const DecodedImage& image, int max_colours);

}  // namespace vantilo
