// The plug-in's copies of the signal path (EnginePasses.h): mono and stereo,
// for each stage count heard alone and the general one, compiled for the
// baseline instruction set and for AVX2.

#include "EnginePasses.h"

namespace hcy
{

bool Engine::processorHasWideInstructions() noexcept
{
#if HCY_WIDE_INSTRUCTIONS
    return __builtin_cpu_supports ("avx2") != 0;
#else
    return false;
#endif
}

void Engine::runBaseline (float* const* data, int numSamples, bool stereo) noexcept
{
    NoProbe none;
    if (stereo)
        runForStages<true> (data, numSamples, none);
    else
        runForStages<false> (data, numSamples, none);
}

#if HCY_WIDE_INSTRUCTIONS
// The same body compiled for AVX2: three-operand instructions and more
// registers, no fused multiply-add (-ffp-contract=off holds for it too), so
// the same samples.
__attribute__ ((target ("avx2"))) void Engine::runWide (float* const* data, int numSamples, bool stereo) noexcept
{
    NoProbe none;
    if (stereo)
        runForStages<true> (data, numSamples, none);
    else
        runForStages<false> (data, numSamples, none);
}
#else
void Engine::runWide (float* const* data, int numSamples, bool stereo) noexcept
{
    runBaseline (data, numSamples, stereo);
}
#endif

} // namespace hcy
