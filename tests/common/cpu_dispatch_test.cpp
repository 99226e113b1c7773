// The processor features that pick the AVX2 loops are read from the dynamic
// loader's findings, not probed again; they must agree with the compiler
// runtime's own probe, which the loops were chosen by before.
#include "common/cpu_dispatch.h"

#include <gtest/gtest.h>

namespace vantilo {
namespace {

#if defined(VANTILO_CPU_FEATURES_FROM_LOADER)

struct FeatureCase {
    const char* name;
    bool (*from_loader)();
    bool probed;
};

const FeatureCase kFeatureCases[] = {
    {"avx2", cpu::has_avx2, bool(__builtin_cpu_supports("avx2"))},
    {"sse41", cpu::has_sse41, bool(__builtin_cpu_supports("sse4.1"))},
};

class CpuFeature : public testing::TestWithParam<FeatureCase> {};

TEST_P(CpuFeature, AgreesWithTheCompilerRuntimesProbe) { EXPECT_EQ(GetParam().from_loader(), GetParam().probed); }

INSTANTIATE_TEST_SUITE_P(Features, CpuFeature, testing::ValuesIn(kFeatureCases),
                         [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace
}  // namespace vantilo
