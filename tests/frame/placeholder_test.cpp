/*
 * Calls the library's version query and expects its major version to be 2021.
 */
#include <gtest/gtest.h>
#include "vokdc.h"
TEST(Frame, VersionThroughTable) { EXPECT_EQ(vokdcGetLibVersion()->versionMajor, 2021); }
