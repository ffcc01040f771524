#pragma once

#include "store/records.h"
#include "ui/input_layout.h"

#include <QString>

#include <exception>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// What both cycle grids share (their kit; the factory is cycle_layouts.h):
// the title row, the header of the grid, the verdict and the states of the
// alert line and the cells.
namespace cycle_ui {

// Today's local date as the grids show it: "2025년 03월 07일".
QString today_str();

// "AUTO 입력  [n=5 차수별]  —  {char_name}" on the left, "📅 {today}" on the right.
QHBoxLayout* title_row(InputLayoutKind kind, const QString& char_name, QWidget* parent);

// "REP_VAL (mm)", or "REP_VAL " when the unit is empty.
QString rep_header(const QString& unit);

// The header row of the grid (row 0): the given texts, bold 10 pt #0073b7, centred.
void add_header(QGridLayout* grid, const QStringList& texts, QWidget* parent);

// The text colour of a value beyond a specification limit (the field or
// label keeps its own background; in the grids the style sheet gives it to
// a cell whose property beyond is "1").
inline constexpr char VALUE_BEYOND_COLOUR[] = "#c62828";

// Marks a grid cell (value, representative value) as holding a value beyond
// a specification limit, or not.
void mark_beyond(QWidget* cell, bool beyond);

// The lot field ("LOT_NO") and the remark field ("비  고") appended to a row.
void add_lot_and_memo(QHBoxLayout* row, QLineEdit** lot, QLineEdit** memo, QWidget* parent);

// States of the alert line (its property verdict, style sheet):
inline constexpr char PROGRESS[] = "progress";  // #0073b7 on #e3f2fd
inline constexpr char ALL_DONE[] = "ok";        // white bold on #2e7d32
inline constexpr char FAILURE[] = "failure";    // white bold on #c62828

// Writes the grid's progress on the alert line in the look of verdict. A
// warning verdict written there (InputLayout::WARNING_VERDICT) stays above
// it in its own colours, so the next row's prompt never hides it.
void show_progress(QLabel* alert, const QString& text, const char* verdict);

// The alert line when today's samples could not be read: no row opens
// until they are, since what is stored is unknown.
QString load_failed_text(const QString& error);

// "다시 불러오기", hidden until a load of today's samples fails.
QPushButton* reload_button(QWidget* parent);

// The rep label of a row (property part=rep): before anything is stored
// (no row state), a value stored earlier (row=done, grey on the verdict
// background), a value saved in this run (row=done, fresh=1, blue).
void show_rep_stored(QLabel* rep, bool out, bool fresh);

}  // namespace cycle_ui
