#include "ui/audit_notice.h"

#include "store/audit_trail.h"
#include "ui/message_box.h"

#include <QApplication>
#include <QTimer>

namespace audit_notice {

namespace {

// On the window active when it is shown; when that window goes before the
// operator closed the box (the login window, once the login it came with is
// answered), shown again on the next one.
void show_notice(const QString& text) {
  QTimer::singleShot(0, qApp, [text] {
    if (!message_box::warning_seen(QApplication::activeWindow(), QStringLiteral("기록 테이블 없음"), text)) {
      show_notice(text);
    }
  });
}

}  // namespace

void install() {
  audit_trail::set_missing_table_notice([](const QString&, const QString& text) { show_notice(text); });
}

}  // namespace audit_notice
