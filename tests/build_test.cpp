// The embedded files are present and zero-terminated.
#include <gtest/gtest.h>

#include "data/embedded.h"

TEST(Embedded, FilesAreTerminated) {
    EXPECT_GT(songImageSize, 0u);
    EXPECT_EQ(titleText[titleTextSize], 0);
    EXPECT_EQ(creditsText[creditsTextSize], 0);
}
