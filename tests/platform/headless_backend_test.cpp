// A program linked without a desktop toolkit refuses to start the client
// and says why.
#include <gtest/gtest.h>

#include "platform/backend.h"

namespace {

TEST(HeadlessBackend, EndsTheStartWithWhatTheBuildIs) {
    EXPECT_EXIT(platform::install_default_backend(), testing::ExitedWithCode(1),
                "^tovel-desktop: this build has no desktop backend: it was made without a desktop toolkit and "
                "cannot open windows\n$");
}

}  // namespace
