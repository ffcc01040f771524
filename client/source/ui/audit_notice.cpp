/*
 * Hands the audit trail a callback that queues a warning box on the event loop, over whichever
 * window is then active.
 */
#include "ui/audit_notice.h"

#include "store/audit_trail.h"
#include "ui/message_box.h"

#include <QApplication>
#include <QTimer>

namespace audit_notice {

void install() {
  audit_trail::set_missing_table_notice([](const QString&, const QString& text) {
    QTimer::singleShot(0, qApp, [text] {
      message_box::warning(QApplication::activeWindow(), QStringLiteral("기록 테이블 없음"), text);
    });
  });
}

}  // namespace audit_notice
