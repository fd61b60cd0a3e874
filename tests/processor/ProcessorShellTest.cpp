#include "PluginProcessor.h"

#include <gtest/gtest.h>

TEST (ProcessorShell, Identity)
{
    HalcyraProcessor p;
    EXPECT_EQ (p.getName(), "Halcyra");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.1);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
}
