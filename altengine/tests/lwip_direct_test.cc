// The direct backend behind the lwIP binding: a client in a network
// namespace connects through a TUN device to an address that only the
// binding's catch-all listener takes; the backend's record and the bytes
// that come back show the whole road (TUN, binding, backend frame, kernel
// socket to the echo peer on loopback).
#include "direct_backend.h"
#include "lwip_rig.h"

namespace vc::alt::test {
namespace {

TEST(LwipDirectTest, TenMebibytesThroughTheBindingKeepTheirDigest) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  if (!have_program("socat")) GTEST_SKIP() << "socat is not installed";
  vc::testing::ChildProcess echo;
  std::uint16_t echo_port = 0;
  ASSERT_TRUE(start_echo(echo, echo_port));
  LwipRig rig("valt");
  ASSERT_TRUE(rig.ok());
  auto backend = std::make_shared<DirectBackend>(rig.context());
  auto error = backend->start();
  ASSERT_FALSE(error) << error->text;
  EXPECT_EQ(rig.echo_mib("198.18.0.5", echo_port, 10), "same\n");
  ASSERT_TRUE(Rig::eventually([&] { return rig.records().size() == 1; }));
  auto record = rig.records()[0];
  EXPECT_EQ(record.status, "Closed");
  EXPECT_EQ(record.bytes_up, 10485760u);
  EXPECT_EQ(record.bytes_down, 10485760u);
  EXPECT_EQ(rig.traffic().tx_bytes(), 10485760u);
  backend->stop();
}

}  // namespace
}  // namespace vc::alt::test
