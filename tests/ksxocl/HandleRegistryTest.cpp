// The stand-in's records of runtime objects live exactly as long as the application's
// references to the objects.
#include "HandleRegistry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Registry = ksxocl::HandleRegistry<const void *, std::string>;

const void *handle(int n) { return reinterpret_cast<const void *>(static_cast<uintptr_t>(n)); }

TEST(HandleRegistryTest, RecordGoesWithTheLastReference) {
  Registry registry;
  registry.remember(handle(1), std::make_shared<std::string>("first"));
  registry.remember(handle(2), std::make_shared<std::string>("second"));
  registry.retain(handle(1));
  registry.retain(handle(1));

  for (int i = 0; i < 2; ++i) {
    Registry::Released released = registry.release(handle(1));
    EXPECT_TRUE(released.tracked);
    EXPECT_EQ(released.dropped, nullptr);
    ASSERT_NE(registry.find(handle(1)), nullptr);
  }
  Registry::Released last = registry.release(handle(1));
  EXPECT_TRUE(last.tracked);
  ASSERT_NE(last.dropped, nullptr);
  EXPECT_EQ(*last.dropped, "first");
  EXPECT_EQ(registry.find(handle(1)), nullptr);
  EXPECT_EQ(*registry.find(handle(2)), "second");
  EXPECT_EQ(registry.size(), 1u);

  // Handles nobody recorded are left alone.
  registry.retain(handle(3));
  EXPECT_FALSE(registry.release(handle(3)).tracked);
  EXPECT_FALSE(registry.release(handle(1)).tracked);
  EXPECT_EQ(registry.size(), 1u);
}

TEST(HandleRegistryTest, NewObjectAtAnAddressReplacesWhatWasLeft) {
  Registry registry;
  registry.remember(handle(1), std::make_shared<std::string>("old"));
  registry.retain(handle(1));
  // The address comes back for a new object: one reference, the new record.
  registry.remember(handle(1), std::make_shared<std::string>("new"));
  EXPECT_EQ(*registry.find(handle(1)), "new");
  EXPECT_NE(registry.release(handle(1)).dropped, nullptr);
  EXPECT_EQ(registry.size(), 0u);

  // An object the stand-in keeps nothing about forgets the address.
  registry.remember(handle(2), std::make_shared<std::string>("old"));
  registry.remember(handle(2), nullptr);
  EXPECT_EQ(registry.find(handle(2)), nullptr);
  EXPECT_EQ(registry.size(), 0u);
}

}  // namespace
