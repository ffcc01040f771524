/*
 * Decides which of four input screens a characteristic gets, names that screen for the operator,
 * and supplies the base widget of these screens plus a placeholder with a title and a note. The
 * choice depends on its three arguments alone, so the caller has to ask again whenever one of them
 * changes.
 */
#include "ui/input_layout.h"

#include "ui/style.h"

#include <QLabel>
#include <QVBoxLayout>

// For example, a sample size of 3 with AUTO chosen but no driver gives N5Manual; the same size
// with a driver gives N5Auto.
InputLayoutKind choose_input_layout(int sample_size, bool auto_mode, bool driver_held) {
  const bool five = sample_size >= 2;
  const bool automatic = auto_mode && driver_held;
  if (automatic) {
    return five ? InputLayoutKind::N5Auto : InputLayoutKind::N1Auto;
  }
  return five ? InputLayoutKind::N5Manual : InputLayoutKind::N1Manual;
}

QString input_layout_title(InputLayoutKind kind) {
  switch (kind) {
    case InputLayoutKind::N1Manual:
      return QStringLiteral("MANUAL 입력  [n=1]");
    case InputLayoutKind::N1Auto:
      return QStringLiteral("AUTO 입력  [n=1]");
    case InputLayoutKind::N5Auto:
      return QStringLiteral("AUTO 입력  [n=5 차수별]");
    case InputLayoutKind::N5Manual:
      return QStringLiteral("MANUAL 입력  [n=5 차수별]");
  }
  // Reached only with a value outside the four enumerators; the title is then a null string.
  return {};
}

InputLayout::InputLayout(InputLayoutKind kind, QWidget* parent) : QWidget(parent), kind_(kind) {}

InputLayout::~InputLayout() = default;

PendingInputLayout::PendingInputLayout(InputLayoutKind kind, const QString& char_name,
                                       QWidget* parent)
    : InputLayout(kind, parent) {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(8);
  auto* title = style::label(
      QStringLiteral("%1  —  %2").arg(input_layout_title(kind), char_name), true, 11,
      QStringLiteral("#0073b7"), this);
  title->setObjectName(QStringLiteral("lbl_layout_title"));
  lay->addWidget(title);
  lay->addWidget(style::make_separator(this));
  auto* note = style::label(QStringLiteral("이 입력 화면은 현재 버전에 포함되어 있지 않습니다."),
                           false, 10, QStringLiteral("#888"), this);
  lay->addWidget(note);
  lay->addStretch();
}
