#include "ui/style.h"

#include "ui/app_font.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

// The images and style sheets of ui.qrc live in this static library:
// registered explicitly, or the linker may leave them out. (Not possible
// inside a namespace.)
static void register_ui_resources() { Q_INIT_RESOURCE(ui); }

namespace style {

QString app_style_sheet() {
  const QDir dir(QStringLiteral(":/style"));
  QStringList names = dir.entryList({QStringLiteral("*.qss")}, QDir::Files, QDir::Name);
  names.removeAll(QStringLiteral("app.qss"));
  names.prepend(QStringLiteral("app.qss"));
  QString sheet;
  for (const QString& name : names) {
    QFile f(dir.filePath(name));
    if (f.open(QIODevice::ReadOnly)) {
      sheet += QString::fromUtf8(f.readAll()) + QLatin1Char('\n');
    }
  }
  return sheet;
}

void init_resources() {
  static const bool once = [] {
    register_ui_resources();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
      app->setStyleSheet(app_style_sheet());
    }
    return true;
  }();
  (void)once;
}

void set_state(QWidget* w, const char* name, const QString& value) {
  if (w->property(name).toString() == value) {
    return;
  }
  w->setProperty(name, value.isEmpty() ? QVariant() : QVariant(value));
  w->style()->unpolish(w);
  w->style()->polish(w);
  // As a new style sheet would: the widget forgets its cached size hint
  // (padding and font sizes change it) and is laid out and drawn again.
  QEvent changed(QEvent::StyleChange);
  QCoreApplication::sendEvent(w, &changed);
  w->update();
}

QString state(const QWidget* w, const char* name) { return w->property(name).toString(); }

// Takes a fractional point size, hence setPointSizeF. The families are a list, so Qt can fall back
// to a later one when the first is not installed.
QFont font(double point_size, bool bold) {
  QFont f;
  f.setFamilies(app_font::families());
  f.setPointSizeF(point_size);
  f.setBold(bold);
  return f;
}

QLabel* label(const QString& text, bool bold, double point_size, const QString& color,
              QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font(point_size, bold));
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor(color));
  label->setPalette(p);
  return label;
}

QLineEdit* make_input(const QString& placeholder, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setPlaceholderText(placeholder);
  edit->setFixedHeight(30);
  // Not polished yet: a font the caller sets next stays the field's.
  edit->setProperty(LOOK, QStringLiteral("input"));
  return edit;
}

QWidget* make_separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setObjectName(QStringLiteral("separator"));
  line->setFrameShape(QFrame::NoFrame);
  line->setFixedHeight(1);
  return line;
}

}  // namespace style
