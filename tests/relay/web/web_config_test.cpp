// [WEB] in the relay's settings file: off unless switched on, the
// listener's own certificate or [SERVER]'s, and every bad value refused
// with the section and key named.
#include "relay/relay_config.h"

#include "support/https_test_server.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class WebConfigTest : public ::testing::Test {
 protected:
  // Puts the given text after sections that are valid in themselves, so a refusal can only come
  // from that text. Each call overwrites the same file, so a result must be loaded before the next
  // call.
  QString write(const QString& web) {
    const QString certs = test_certificate_dir();
    const QString path = dir_.filePath(QStringLiteral("relay.ini"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[DATABASE]\nengine = sqlite\npath = spc.sqlite\n"
                           "[SERVER]\ncert = %1/server.pem\nkey = %1/server.key\n"
                           "[API]\napi_key = 0123456789abcdef0123456789abcdef\n%2")
                .arg(certs, web)
                .toUtf8());
    // The file is closed, and so flushed, when f goes out of scope, before the caller loads the
    // path.
    return path;
  }
  QTemporaryDir dir_;
};

TEST_F(WebConfigTest, OffByDefaultAndOnWithTheServersCertificate) {
  const RelayConfig off = relay_config::load(write(QString()));
  EXPECT_FALSE(off.web.enabled);

  const RelayConfig on = relay_config::load(write(QStringLiteral("[WEB]\nenabled = yes\nport = 9444\n"
                                                                 "[CHART]\nsubgroups = 30\ntests = 1,2\n")));
  EXPECT_TRUE(on.web.enabled);
  // Host and session length are not in the file above, so these are the defaults. The window and
  // tests come from [CHART], not from [WEB].
  EXPECT_EQ(on.web.host, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(on.web.port, 9444);
  EXPECT_EQ(on.web.session_hours, 8);
  EXPECT_EQ(on.web.cert, on.cert);
  EXPECT_EQ(on.web.key, on.key);
  EXPECT_EQ(on.web.subgroups, 30);
  EXPECT_EQ(on.web.tests, (std::set<int>{1, 2}));
}

TEST_F(WebConfigTest, BadValuesAreRefusedByKey) {
  struct Case {
    const char* web;
    const char* key;
  };
  // One bad value per case, beside otherwise valid settings. The values 0 and 169 lie outside the
  // allowed session hours, and 70000 is above the highest port, 65535.
  const Case cases[] = {
      {"enabled = maybe", "enabled"},
      {"enabled = yes\nport = 70000", "port"},
      {"enabled = yes\nport = http", "port"},
      {"enabled = yes\nsession_hours = 0", "session_hours"},
      {"enabled = yes\nsession_hours = 169", "session_hours"},
      {"enabled = yes\nthreads = 0", "threads"},
      {"enabled = yes\ncert = no-such.pem", "cert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.web);
    try {
      relay_config::load(write(QStringLiteral("[WEB]\n") + QLatin1String(c.web) + QLatin1Char('\n')));
      // Does not end the test, so the remaining cases still run. An exception of another type is
      // not caught below and fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.section(), QStringLiteral("WEB"));
      EXPECT_EQ(e.key(), QLatin1String(c.key)) << e.message().toStdString();
      EXPECT_TRUE(e.message().contains(QLatin1String(c.key))) << e.message().toStdString();
    }
  }
}

}  // namespace
