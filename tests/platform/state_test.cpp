#include <gtest/gtest.h>

#include "platform/app.h"

namespace sample {
struct Record {
    int value = 7;
};
struct Missing {};
}  // namespace sample

namespace {

TEST(StateStore, KeepsOneRecordPerTypeInRegistrationOrder) {
    platform::Builder builder;
    EXPECT_TRUE(platform::manage_state<sample::Record>(builder));
    EXPECT_TRUE(platform::manage_state<int>(builder, 3));
    // A second record of a registered type is refused and the first stays.
    EXPECT_FALSE(platform::manage_state<sample::Record>(builder, sample::Record{99}));
    auto* record = static_cast<sample::Record*>(builder.state().find(typeid(sample::Record)));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->value, 7);
    EXPECT_EQ(builder.state().type_names(), (std::vector<std::string>{"sample::Record", "int"}));
    EXPECT_EQ(builder.state().find(typeid(sample::Missing)), nullptr);
}

}  // namespace
