#include "ui/app_font.h"

#include <QApplication>
#include <QFont>

namespace app_font {

const char* const FAMILY = "맑은 고딕";

void apply(QApplication& app) {
  QFont font = app.font();
  font.setFamilies({QString::fromUtf8(FAMILY), QStringLiteral("NanumGothic"),
                    QStringLiteral("Noto Sans CJK KR")});
  app.setFont(font);
}

}  // namespace app_font
