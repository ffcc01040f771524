#pragma once

#include <QString>

class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

// The pieces the study dialog's screens are built from. Their looks live in
// the style sheet style/gage_rr.qss; a widget here only carries the
// object name or dynamic property that the sheet selects on. UI thread only.
namespace gage_rr_look {

// A state change (tone, state, verdict) is style::set_state.

// A plain label of the given role (heading, field, info, ...).
QLabel* label(const QString& text, const char* role, QWidget* parent = nullptr);

// A heading and the rule under it, added to layout.
void add_heading(QBoxLayout* layout, const QString& text, const char* role = "heading");

// A horizontal rule.
QFrame* rule(QWidget* parent = nullptr);

// A button: look is "primary", "success" or "ghost".
QPushButton* button(const QString& text, const char* look, QWidget* parent = nullptr);

// A white card; list cards have the smaller radius.
QFrame* card(QWidget* parent = nullptr, bool list = false);

// A wrapped rich-text information box: kind is "blue", "amber", "red" or
// "empty".
QLabel* box(const QString& rich_text, const char* kind, QWidget* parent = nullptr);

// The dialog's style sheet from the resource (":/style/gage_rr.qss").
QString sheet();

// Puts the sheet on window (before its widgets are made, so that they are
// measured in its looks) unless the application's style sheet already
// carries it.
void apply(QWidget* window);

}  // namespace gage_rr_look
