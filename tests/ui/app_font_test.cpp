#include "ui/app_font.h"

#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>


#include <gtest/gtest.h>

namespace {

// The fontconfig file shipped with the client resolves the windows' font
// family to Noto Sans CJK KR (fonts-noto-cjk) and leaves other families alone.
TEST(FontConfig, MalgunGothicResolvesToNotoSansCjk) {
  const QString fc_match = QStandardPaths::findExecutable(QStringLiteral("fc-match"));
  if (fc_match.isEmpty()) {
    GTEST_SKIP() << "fc-match is not installed";
  }
  struct Case {
    QString pattern;
    QString family;
  };
  const Case cases[] = {
      {QStringLiteral("맑은 고딕"), QStringLiteral("Noto Sans CJK KR")},
      {QStringLiteral("맑은 고딕:bold"), QStringLiteral("Noto Sans CJK KR")},
      {QStringLiteral("Malgun Gothic"), QStringLiteral("Noto Sans CJK KR")},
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
  // does not turn into the Korean face.
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("FONTCONFIG_FILE"), QStringLiteral(SPC_FONTS_CONF));
  p.setProcessEnvironment(env);
  p.start(fc_match, {QStringLiteral("-f"), QStringLiteral("%{family[0]}"), QStringLiteral("monospace")});
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_NE(QString::fromUtf8(p.readAllStandardOutput()), QStringLiteral("Noto Sans CJK KR"));
}

QImage render(const QFont& font, const QString& text) {
  QImage img(64, 32, QImage::Format_Grayscale8);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setFont(font);
  p.setPen(Qt::black);
  p.drawText(4, 20, text);
  return img;
}

// Height in rows of the ink a text leaves (any pixel not white).
int ink_rows(const QImage& img) {
  int rows = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      if (qGray(img.pixel(x, y)) < 250) {
        ++rows;
        break;
      }
    }
  }
  return rows;
}

// The windows' font at the sizes of their small labels and tables draws a
// decimal point that cannot be read as a comma ("60.2000", "127.0.0.1"): the
// comma reaches below the point. NanumGothic fails this at 9 and 10 px bold
// (and on screen its regular point looks like a comma at 9-12 px).
TEST(FontConfig, WindowFontKeepsDecimalPointsApartFromCommas) {
  for (int px : {9, 10, 11, 12}) {
    for (bool bold : {false, true}) {
      QFont f;
      f.setFamilies(app_font::families());
      f.setPixelSize(px);
      f.setBold(bold);
      EXPECT_EQ(QFontInfo(f).family(), QStringLiteral("Noto Sans CJK KR")) << px << "px";
      const int point = ink_rows(render(f, QStringLiteral(".")));
      const int comma = ink_rows(render(f, QStringLiteral(",")));
      EXPECT_GT(comma, point) << px << "px" << (bold ? " bold" : "");
    }
  }
}

}  // namespace
