#pragma once

#include <QFont>
#include <QString>

class QLabel;
class QLineEdit;
class QWidget;

// The looks shared by the main window and its input layouts, and the small
// widget builders they use. The font is always "맑은 고딕" (app_font).
namespace style {

// Buttons
extern const QString BTN_SUCCESS;
extern const QString BTN_PRIMARY;
extern const QString BTN_DANGER;
// Fields
extern const QString _INP_STYLE;
extern const QString _CMB_STYLE;
extern const QString _RB_STYLE;
extern const QString _SPIN_STYLE;

// Registers the images the styles use; called once at start.
void init_resources();

// The program's font at a point size.
QFont font(double point_size, bool bold = false);

// A label in the program's font: text, bold, point size, text colour.
QLabel* label(const QString& text, bool bold = false, double point_size = 10,
             const QString& color = QStringLiteral("#333"), QWidget* parent = nullptr);

// A 30 px high line edit in the input style.
QLineEdit* _make_input(const QString& placeholder, QWidget* parent = nullptr);

// A horizontal rule in #ddd.
QWidget* make_separator(QWidget* parent = nullptr);

}  // namespace style
