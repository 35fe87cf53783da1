// Pool URLs as an operator writes them.
#include "stratum/pool_endpoint.h"

#include <gtest/gtest.h>

namespace {

TEST(PoolUrlTest, ReadsEveryPartAndKeepsWhatTheUrlLeavesOut) {
  struct Case {
    const char *url;
    const char *host, *user, *password;
    uint16_t port;
    bool tls;
  };
  const Case cases[] = {
      {"stratum+tcp://pool.example:3333", "pool.example", "w.rig", "x", 3333, false},
      {"stratum+ssl://alice.rig:secret@pool.example:443", "pool.example", "alice.rig", "secret", 443, true},
      {"stratum+tls://bob@10.0.0.2:4444/", "10.0.0.2", "bob", "x", 4444, true},
      {"stratum+tcp://carol:p:w@pool.example:1", "pool.example", "carol", "p:w", 1, false},
      {"pool.example", "pool.example", "w.rig", "x", 9999, false},
  };
  for (const Case &c : cases) {
    PoolEndpoint pool;
    pool.user = "w.rig";
    pool.password = "x";
    pool.port = 9999;
    std::string error;
    ASSERT_TRUE(ParsePoolUrl(c.url, pool, error)) << c.url << ": " << error;
    EXPECT_EQ(pool.host, c.host) << c.url;
    EXPECT_EQ(pool.user, c.user) << c.url;
    EXPECT_EQ(pool.password, c.password) << c.url;
    EXPECT_EQ(pool.port, c.port) << c.url;
    EXPECT_EQ(pool.tls, c.tls) << c.url;
  }
}

TEST(PoolUrlTest, RefusesWhatCannotBeAPool) {
  for (const char *url : {"http://pool.example:80", "stratum+tcp://pool.example", "stratum+tcp://pool.example:0",
                          "stratum+tcp://pool.example:70000", "stratum+tcp://:3333", "stratum+tcp://user@:3333",
                          "stratum+tcp://pool.example:33x"}) {
    PoolEndpoint pool;
    std::string error;
    EXPECT_FALSE(ParsePoolUrl(url, pool, error)) << url;
    EXPECT_FALSE(error.empty()) << url;
  }
  // The error names the URL, never its password.
  PoolEndpoint pool;
  std::string error;
  EXPECT_FALSE(ParsePoolUrl("stratum+tcp://w.rig:s3cret@pool.example:33x", pool, error));
  EXPECT_EQ(error, "bad port '33x' in stratum+tcp://w.rig:***@pool.example:33x");
}

}  // namespace
