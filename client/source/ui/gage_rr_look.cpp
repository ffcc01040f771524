/*
 * Makes Qt widgets tagged with a property or object name, and loads the style sheet that gives
 * those tags their looks. A factory returns a new widget owned by the parent passed in; without
 * one, it is owned once it is placed in a window's layout. apply() gets the text from sheet() and
 * sets it on a window if needed.
 */
#include "ui/gage_rr_look.h"

#include "ui/style.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace gage_rr_look {

QLabel* label(const QString& text, const char* role, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setProperty("plain", true);
  l->setProperty("role", QString::fromLatin1(role));
  return l;
}

QFrame* rule(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setProperty("role", QStringLiteral("rule"));
  line->setFixedHeight(1);
  return line;
}

void add_heading(QBoxLayout* layout, const QString& text, const char* role) {
  // Neither widget is given a parent here; the layout's widget becomes their parent.
  layout->addWidget(label(text, role));
  layout->addWidget(rule());
}

QPushButton* button(const QString& text, const char* look, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setProperty("look", QString::fromLatin1(look));
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QFrame* card(QWidget* parent, bool list) {
  auto* f = new QFrame(parent);
  f->setObjectName(QStringLiteral("card"));
  f->setProperty("list", list);
  return f;
}

QLabel* box(const QString& rich_text, const char* kind, QWidget* parent) {
  auto* l = new QLabel(rich_text, parent);
  l->setTextFormat(Qt::RichText);
  l->setWordWrap(true);
  l->setProperty("box", QString::fromLatin1(kind));
  return l;
}

QString sheet() {
  // Has to come before the open, since the path below names a compiled-in resource.
  style::init_resources();
  QFile f(QStringLiteral(":/style/gage_rr.qss"));
  if (!f.open(QIODevice::ReadOnly)) {
    return {};
  }
  return QString::fromUtf8(f.readAll());
}

void apply(QWidget* window) {
  const QString own = sheet();
  // Looks for the whole text, character for character. An empty text counts as contained, so when
  // sheet() could not read the resource, the window keeps the style it has.
  if (qApp->styleSheet().contains(own)) {
    return;  // the application's style sheet has it already
  }
  window->setStyleSheet(own);
}

}  // namespace gage_rr_look
