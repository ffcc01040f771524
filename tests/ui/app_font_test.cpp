#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// The fontconfig file shipped beside the client resolves the windows' font
// family to NanumGothic (fonts-nanum) and leaves other families alone.
TEST(FontConfig, MalgunGothicResolvesToNanumGothic) {
  const QString fc_match = QStandardPaths::findExecutable(QStringLiteral("fc-match"));
  if (fc_match.isEmpty()) {
    GTEST_SKIP() << "fc-match is not installed";
  }
  struct Case {
    QString pattern;
    QString family;
  };
  const Case cases[] = {
      {QStringLiteral("맑은 고딕"), QStringLiteral("NanumGothic")},
      {QStringLiteral("맑은 고딕:bold"), QStringLiteral("NanumGothic")},
      {QStringLiteral("Malgun Gothic"), QStringLiteral("NanumGothic")},
  };
  for (const Case& c : cases) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FONTCONFIG_FILE"), QStringLiteral(SPC_FONTS_CONF));
    p.setProcessEnvironment(env);
    p.start(fc_match, {QStringLiteral("-f"), QStringLiteral("%{family[0]}"), c.pattern});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), c.family) << c.pattern.toStdString();
  }
  // The system's own configuration is still there: a monospace request
  // does not turn into NanumGothic.
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("FONTCONFIG_FILE"), QStringLiteral(SPC_FONTS_CONF));
  p.setProcessEnvironment(env);
  p.start(fc_match, {QStringLiteral("-f"), QStringLiteral("%{family[0]}"), QStringLiteral("monospace")});
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_NE(QString::fromUtf8(p.readAllStandardOutput()), QStringLiteral("NanumGothic"));
}

}  // namespace
