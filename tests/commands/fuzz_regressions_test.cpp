// Feeds every kept fuzz crash file in tests/fuzz/regressions/<target>/ to the
// target's entry function, built here without libFuzzer. A regression that
// comes back aborts (a broken invariant) or trips a check of the sanitizer
// build; a fixed one returns normally.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define VANTILO_FUZZ_REPLAY
#include "fuzz/bmp_fuzz.cpp"
#include "fuzz/bridge_args_fuzz.cpp"
#include "fuzz/config_fuzz.cpp"
#include "fuzz/ico_fuzz.cpp"
#include "fuzz/load_fuzz.cpp"
#include "fuzz/metadata_fuzz.cpp"
#include "fuzz/open_image_fuzz.cpp"
#include "fuzz/pad_color_fuzz.cpp"
#include "fuzz/slice_names_fuzz.cpp"
#include "fuzz/templates_fuzz.cpp"

namespace {

// Pairs an entry function with the name that finds its kept files. The name is used twice: as the
// last folder of the path the test reads and as the suffix of the test's name, so it must be
// unique here and hold only letters, digits and underscores.
struct FuzzTarget {
    const char* name;
    int (*entry)(const std::uint8_t*, std::size_t);
};

// A target is replayed only if it has a row here, and its source must be among the includes above
// for the function to exist.
const FuzzTarget kTargets[] = {
    {"bmp", vantilo_fuzz_bmp},
    {"ico", vantilo_fuzz_ico},
    {"load", vantilo_fuzz_load},
    {"metadata", vantilo_fuzz_metadata},
    {"open_image", vantilo_fuzz_open_image},
    {"bridge_args", vantilo_fuzz_bridge_args},
    {"config", vantilo_fuzz_config},
    {"pad_color", vantilo_fuzz_pad_color},
    {"slice_names", vantilo_fuzz_slice_names},
    {"templates", vantilo_fuzz_templates},
};

class FuzzRegressions : public testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzRegressions, EveryKeptInputRunsCleanly) {
    std::filesystem::path folder =
        std::filesystem::path(VANTILO_SOURCE_DIR) / "tests/fuzz/regressions" / GetParam().name;
    std::vector<std::filesystem::path> files;
    // With an error code the iterator doesn't throw on a missing folder but equals the end
    // iterator, so the list stays empty and the test is skipped.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            files.push_back(entry.path());
    if (files.empty())
        GTEST_SKIP() << "no kept inputs in " << folder;
    // Directory order is unspecified; sorting replays the inputs in the same order on each run.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. An empty
        // file gives an empty vector, so the target is called with size 0.
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(GetParam().entry(bytes.data(), bytes.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
