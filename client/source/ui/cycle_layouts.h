#pragma once

#include "store/records.h"
#include "ui/input_layout.h"

#include <QString>

#include <exception>

class InputHost;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The five-sample cycle grids (automatic, manual) for the window's current
// characteristic.
InputLayout* create_cycle_layout(InputLayoutKind kind, InputHost* host, QWidget* parent);

// What both cycle grids share: the title row, the header of the grid, the
// verdict and the looks of the alert line.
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
// label keeps its own background).
inline constexpr char VALUE_BEYOND_COLOUR[] = "#c62828";

// The lot field ("LOT_NO") and the remark field ("비  고") appended to a row.
void add_lot_and_memo(QHBoxLayout* row, QLineEdit** lot, QLineEdit** memo, QWidget* parent);

// Looks of the alert line.
QString progress_style();   // #0073b7 on #e3f2fd
QString all_done_style();   // white bold on #2e7d32
QString failure_style();    // white bold on #c62828

// Writes the grid's progress on the alert line. A warning verdict written
// there (InputLayout::WARNING_VERDICT) stays above it in its own colours,
// so the next row's prompt never hides it.
void show_progress(QLabel* alert, const QString& text, const QString& style);

// The alert line when today's samples could not be read: no row opens
// until they are, since what is stored is unknown.
QString load_failed_text(const QString& error);

// "다시 불러오기", hidden until a load of today's samples fails.
QPushButton* reload_button(QWidget* parent);

// The rep label's look before anything is stored.
QString rep_idle_style();
// The rep label's look for a stored value, grey on the verdict background.
QString rep_stored_style(bool out);

}  // namespace cycle_ui
