#pragma once

#include <QFont>
#include <QString>

class QLabel;
class QLineEdit;
class QWidget;

// The program's one look. Colours, sizes and borders live in the
// application's style sheet (ui/style/app.qss, loaded once at start with any
// further :/style/*.qss); a widget takes a look by its object name or by a
// dynamic property the sheet selects on:
//   look    = primary | success | danger | next | done   (buttons)
//             input                                     (fields, combos, radio buttons, spin boxes)
//   verdict = ok | warn | bad | progress | failure      (verdict and alert lines, value cells)
//   row     = open | done | locked                      (the cycle grids' rows)
// Code sets the state (set_state), never a colour. The font is always
// "맑은 고딕" (app_font).
namespace style {

// The property names the sheet selects on.
inline constexpr char LOOK[] = "look";
inline constexpr char VERDICT[] = "verdict";
inline constexpr char ROW[] = "row";

// Registers the images and style sheets of the resources and installs the
// application's style sheet (once; main does it at start, a window made
// without it, in a test, does it at its first construction).
void init_resources();

// The style sheet of the application: :/style/app.qss, then every other
// :/style/*.qss in name order.
QString app_style_sheet();

// Sets a dynamic property of w and redraws w in the look the sheet gives
// it; an empty value clears it.
void set_state(QWidget* w, const char* name, const QString& value);
// set_state(w, LOOK, look).
inline void set_look(QWidget* w, const char* look) { set_state(w, LOOK, QString::fromLatin1(look)); }
// The property's value, empty when unset.
QString state(const QWidget* w, const char* name);

// The program's font at a point size.
QFont font(double point_size, bool bold = false);

// A label in the program's font: text, bold, point size, text colour (a
// colour of the palette: headings #0073b7, text #333, hints #555 or #888).
QLabel* label(const QString& text, bool bold = false, double point_size = 10,
              const QString& color = QStringLiteral("#333"), QWidget* parent = nullptr);

// A 30 px high line edit in the input look.
QLineEdit* make_input(const QString& placeholder, QWidget* parent = nullptr);

// A horizontal rule in #ddd.
QWidget* make_separator(QWidget* parent = nullptr);

}  // namespace style
