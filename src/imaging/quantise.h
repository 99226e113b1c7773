#pragma once
// Colour quantisation for palette formats: Dekker's NeuQuant self-organising
// network ("Kohonen neural networks for optimal colour quantization",
// Network: Computation in Neural Systems 5, 1994), written from the paper's
// published description and its reference constants.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vantilo {

using PaletteColour = std::array<std::uint8_t, 3>;  // red, green, blue

class NeuQuant {
public:
    // Learns a palette of `colours` entries (1..256) from `rgb`, packed
    // red-green-blue samples of at least one pixel. A sampling factor of 1
    // visits every pixel once; n visits about one pixel in n.
    NeuQuant(std::span<const std::uint8_t> rgb, int colours, int sampling_factor);

    const std::vector<PaletteColour>& palette() const { return m_palette; }

    // The index of the palette entry nearest to the colour.
    int map(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const;

private:
    void learn(std::span<const std::uint8_t> rgb, int sampling_factor);
    int contest(int red, int green, int blue);
    void alter_single(int alpha, int index, int red, int green, int blue);
    void alter_neighbours(int radius, int index, int red, int green, int blue);
    void build_index();

    // Per neuron: red, green, blue (biased while learning) and its palette index.
    std::vector<std::array<int, 4>> m_network;
    std::vector<int> m_bias;
    std::vector<int> m_frequency;
    std::vector<int> m_radius_power;
    std::array<int, 256> m_green_index{};
    std::vector<PaletteColour> m_palette;
    int m_size;
};

}  // namespace vantilo
