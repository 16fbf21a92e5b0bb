#include "tun/factory.h"

#include <gtest/gtest.h>

#include "base/errorf.h"

namespace brisdal::tun {
namespace {

class StubDevice final : public Device {
 public:
  Error Close() override { return Error(); }
  int MTU() const override { return kDefaultMTU; }
  std::string Name() const override { return kDefaultName; }
  Result<size_t> Read(std::span<uint8_t>) override { return Fail(kEOF); }
  Result<size_t> Write(ByteView packet) override { return packet.size(); }
};

std::shared_ptr<const Factory> failingWith(Error err) {
  return std::make_shared<const Factory>(
      Factory{[err](const Context&, const Config&) -> Result<std::shared_ptr<Device>> {
        return Fail(err);
      }});
}

TEST(FactoryTest, WithoutOpenFuncFailsAsNotLinked) {
  Result<std::shared_ptr<Device>> device = Factory{}.Open(Context(), Config{});
  ASSERT_FALSE(device);
  EXPECT_TRUE(Is(device.error(), kErrWintunNotLinked));
  EXPECT_EQ(device.error().Text(),
            "wintun production adapter is not linked in protocol core: inject OpenFunc or build "
            "with platform Wintun binding");
}

TEST(FactoryTest, PassesConfigAndResultThrough) {
  Config seen;
  auto device = std::make_shared<StubDevice>();
  Factory factory{[&](const Context&, const Config& config) -> Result<std::shared_ptr<Device>> {
    seen = config;
    return device;
  }};
  Result<std::shared_ptr<Device>> opened = TunFactory(std::make_shared<Factory>(factory))
                                               .Open(Context(), Config{"Brisdal", 1380});
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->get(), device.get());
  EXPECT_EQ(seen.Name, "Brisdal");
  EXPECT_EQ(seen.MTU, 1380);
}

TEST(TunFactoryTest, NotLinkedErrorsLoseTheirDetail) {
  const Error other = Error::New("wintun: StartSession: access denied");
  struct Case {
    std::shared_ptr<const Factory> inner;
    std::string want;
    bool not_linked;
  };
  const Case cases[] = {
      {nullptr, "wintun production adapter is not linked in protocol core", true},
      {std::make_shared<const Factory>(),
       "wintun production adapter is not linked in protocol core", true},
      {failingWith(Errorf("%w: CreateAdapter: %v", kErrWintunNotLinked, "operation not permitted")),
       "wintun production adapter is not linked in protocol core", true},
      {failingWith(other), "wintun: StartSession: access denied", false},
  };
  for (const Case& c : cases) {
    Result<std::shared_ptr<Device>> device = TunFactory(c.inner).Open(Context(), Config{});
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().Text(), c.want);
    EXPECT_EQ(Is(device.error(), kErrWintunNotLinked), c.not_linked);
  }
  Result<std::shared_ptr<Device>> unchanged = TunFactory(failingWith(other)).Open(Context(), {});
  EXPECT_EQ(unchanged.error(), other);
}

}  // namespace
}  // namespace brisdal::tun
