/*
 * Pins down how resize options turn into a size and a filter, using tables of cases with expected
 * results. An option is handled in two steps: option_target_size gives a box and a filter from the
 * mode, the value and the current size, and fit_size then gives the largest size with the ratio of
 * the source that fits the box. The last test runs both steps together.
 */
#include "imaging/resize_options.h"

#include <gtest/gtest.h>

#include <string>

namespace vantilo {
namespace {

struct FilterNameCase {
    const char* name;
    const char* text;
    ResampleFilter expected;
};

// Matching is exact: a capital, a trailing blank or an underscore in place of the hyphen makes the
// text unknown, and unknown text gives Triangle. The name column is separate from the text because
// gtest accepts just letters, digits and underscores in case names.
const FilterNameCase kFilterNameCases[] = {
    {"nearest", "nearest", ResampleFilter::Nearest},
    {"triangle", "triangle", ResampleFilter::Triangle},
    {"catmull_rom", "catmull-rom", ResampleFilter::CatmullRom},
    {"lanczos3", "lanczos3", ResampleFilter::Lanczos3},
    {"capital_letter", "Lanczos3", ResampleFilter::Triangle},
    {"trailing_blank", "lanczos3 ", ResampleFilter::Triangle},
    {"underscore", "catmull_rom", ResampleFilter::Triangle},
    {"other_library_name", "bicubic", ResampleFilter::Triangle},
    {"empty", "", ResampleFilter::Triangle},
};

class FilterNames : public testing::TestWithParam<FilterNameCase> {};

TEST_P(FilterNames, PickTheirFilter) { EXPECT_EQ(parse_resize_filter(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Names, FilterNames, testing::ValuesIn(kFilterNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FitCase {
    const char* name;
    ImageSize source;
    ImageSize box;
    ImageSize expected;
};

const FitCase kFitCases[] = {
    {"box_equals_size", {1000, 500}, {1000, 500}, {1000, 500}},
    {"shrink_into_square", {1000, 500}, {300, 300}, {300, 150}},
    {"enlarge_into_square", {1000, 500}, {2000, 2000}, {2000, 1000}},
    {"height_limits", {1000, 500}, {1000, 100}, {200, 100}},
    {"half_rounds_away_from_zero", {4, 2}, {3, 3}, {3, 2}},
    {"fraction_rounds_to_nearest", {1000, 499}, {2, 2}, {2, 1}},
    {"thin_side_stays_one_pixel", {1000, 1}, {10, 10}, {10, 1}},
    {"one_by_one_box", {1000, 500}, {1, 1}, {1, 1}},
    {"box_at_32_bit_limit", {1, 1}, {4294967295u, 4294967295u}, {4294967295u, 4294967295u}},
    {"wide_box_at_32_bit_limit", {1000, 500}, {4294967295u, 4294967295u}, {4294967295u, 2147483648u}},
    {"narrow_box", {1000, 500}, {4294967295u, 1}, {2, 1}},
};

class FitSize : public testing::TestWithParam<FitCase> {};

TEST_P(FitSize, TouchesTheBoxKeepingTheRatio) {
    EXPECT_EQ(fit_size(GetParam().source, GetParam().box), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FitSize, testing::ValuesIn(kFitCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct OptionCase {
    const char* name;
    ImageSize current;
    const char* mode;
    double value;
    ImageSize expected;
};

// Both sides are rounded on their own: 33.3 percent of 333 x 101 is 110.9 x 33.6, so 111 x 34.
// Results below 1 become 1, negative ones included. A mode that is not known, "Width" with a
// capital among them, leaves the current size as it is.
const OptionCase kOptionCases[] = {
    {"width", {1000, 500}, "width", 300, {300, 150}},
    {"height", {1000, 500}, "height", 100, {200, 100}},
    {"percent", {1000, 500}, "percent", 50, {500, 250}},
    {"percent_zero", {1000, 500}, "percent", 0, {1, 1}},
    {"longest_landscape", {1000, 500}, "longest", 400, {400, 200}},
    {"longest_portrait", {500, 1000}, "longest", 400, {200, 400}},
    {"longest_square_uses_width", {600, 600}, "longest", 300, {300, 300}},
    {"unknown_mode", {1000, 500}, "Width", 300, {1000, 500}},
    {"empty_mode", {1000, 500}, "", 7, {1000, 500}},
    {"box_capped", {1000, 500}, "width", 1000000, {300000, 300000}},
    {"below_one", {1000, 500}, "width", 0.4, {1, 1}},
    {"half_rounds_up", {1000, 500}, "width", 300.5, {301, 150}},
    {"negative", {1000, 500}, "height", -20, {1, 1}},
    {"percent_fraction", {333, 101}, "percent", 33.3, {111, 34}},
    // 0 x 300 / 0 is not a number, which counts as 0 and then as 1.
    {"not_a_number", {0, 0}, "width", 300, {300, 1}},
};

class OptionTargetSize : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionTargetSize, GivesTheBox) {
    const OptionCase& c = GetParam();
    ResizeOption option{true, c.mode, c.value, "lanczos3"};
    TargetBox box = option_target_size(c.current, option);
    EXPECT_EQ(box.size, c.expected);
    EXPECT_EQ(box.filter, ResampleFilter::Lanczos3);
}

INSTANTIATE_TEST_SUITE_P(Modes, OptionTargetSize, testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OptionTargetSize, UnknownFilterNameGivesTriangle) {
    ResizeOption option{true, "percent", 50, "Lanczos3"};
    EXPECT_EQ(option_target_size({1000, 500}, option).filter, ResampleFilter::Triangle);
}

// The cap applies to the box, so the fitted image still keeps its ratio.
TEST(OptionTargetSize, CappedBoxStillFitsTheRatio) {
    // Without the cap the box would be 1000000 x 500000. Each side is cut to 300000 separately,
    // which makes the box square, and fit_size brings the height back to 150000.
    ResizeOption option{true, "width", 1000000, "triangle"};
    TargetBox box = option_target_size({1000, 500}, option);
    EXPECT_EQ(fit_size({1000, 500}, box.size), (ImageSize{300000, 150000}));
}

}  // namespace
}  // namespace vantilo
