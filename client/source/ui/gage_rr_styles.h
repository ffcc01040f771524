/*
 * Supplies the Qt style sheets for the study dialog's widgets as shared constants, plus box(),
 * which picks the look of a message box by its kind. Callers hand a string to setStyleSheet() on
 * the widget itself. Each sheet names a widget class, so it takes effect only on that class, and
 * the frame sheets also need a matching object name.
 */
#pragma once

#include <QString>

// Looks of the study dialog.
namespace gage_rr_style {

// :hover and :disabled weigh the same, and the later rule wins a tie, so :disabled has to stay
// last for the grey look to show under the mouse.
inline const QString kPrimary = QStringLiteral(
    "QPushButton{color:white;font-weight:bold;font-size:13px;border:none;border-radius:5px;"
    "padding:8px 16px;background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #1a237e,stop:1 #283593);}"
    "QPushButton:hover{background:#0d47a1;}"
    "QPushButton:disabled{color:#777;background:#b0bec5;}");
inline const QString kSuccess = QStringLiteral(
    "QPushButton{color:white;font-weight:bold;font-size:13px;border:none;border-radius:5px;"
    "padding:8px 16px;background:#2e7d32;}"
    "QPushButton:hover{background:#1b5e20;}"
    "QPushButton:disabled{color:#777;background:#b0bec5;}");
inline const QString kGhost = QStringLiteral(
    "QPushButton{color:#37474f;font-size:12px;background:white;border:1.5px solid #cfd8dc;"
    "border-radius:5px;padding:7px 14px;}"
    "QPushButton:hover{background:#f5f5f5;border:1.5px solid #1a237e;}");
inline const QString kField = QStringLiteral(
    "QLineEdit{font-size:14px;border:2px solid #cfd8dc;border-radius:6px;padding:6px 8px;"
    "background:white;}QLineEdit:focus{border:2px solid #1a237e;}");
inline const QString kPin = QStringLiteral(
    "QLineEdit{font-family:Consolas,'DejaVu Sans Mono',monospace;font-size:22px;font-weight:bold;"
    "color:#1a237e;border:3px solid #1a237e;border-radius:8px;letter-spacing:6px;padding:4px 8px;"
    "background:white;}QLineEdit:focus{border:3px solid #00838F;}");
inline const QString kCombo = QStringLiteral(
    "QComboBox{font-size:14px;border:1.5px solid #cfd8dc;border-radius:4px;min-height:24px;"
    "padding:2px 6px;background:white;}QComboBox:focus{border:1.5px solid #1a237e;}");
inline const QString kValue = QStringLiteral(
    "QLineEdit{font-size:28px;font-weight:bold;color:#1a237e;border:3px solid #1a237e;"
    "border-radius:8px;letter-spacing:1px;padding:6px 10px;background:white;}"
    "QLineEdit:focus{border:3px solid #00838F;}");
// Matches only a frame whose object name is "card". QLabel derives from QFrame, so a plain QFrame
// selector would also draw this border around the labels inside.
inline const QString kCard = QStringLiteral(
    "QFrame#card{background:white;border:1px solid #cfd8dc;border-radius:8px;}");
inline const QString kListCard = QStringLiteral(
    "QFrame#card{background:white;border:1px solid #cfd8dc;border-radius:6px;}");
// Needs the object name "row". The hover border keeps the 1.5px width, so a row does not shift
// when the mouse enters it.
inline const QString kListRow = QStringLiteral(
    "QFrame#row{background:#fafbff;border:1.5px solid #e0e0e0;border-radius:6px;}"
    "QFrame#row:hover{border:1.5px solid #1a237e;}");
inline const QString kPill = QStringLiteral(
    "QLabel{font-weight:bold;font-size:10px;color:#e65100;background:#fff3e0;"
    "border:1px solid #ffb74d;border-radius:9px;padding:2px 8px;}");

// Coloured information boxes: "blue", "amber", "red", "empty".
inline QString box(const QString& kind) {
  // Kinds are compared exactly, case included.
  if (kind == QLatin1String("amber")) {
    return QStringLiteral("QLabel{background:#fff3e0;border-left:4px solid #fb8c00;color:#bf360c;"
                          "font-size:12px;padding:10px 12px;}");
  }
  if (kind == QLatin1String("red")) {
    return QStringLiteral("QLabel{background:#ffebee;border-left:4px solid #c62828;color:#b71c1c;"
                          "font-size:12px;padding:10px 12px;}");
  }
  if (kind == QLatin1String("empty")) {
    return QStringLiteral("QLabel{background:#fafafa;border:1px dashed #bdbdbd;color:#888;"
                          "font-size:13px;padding:30px;}");
  }
  // "blue" has no test of its own: it ends up here, as does an unknown kind such as "Amber".
  return QStringLiteral("QLabel{background:#e3f2fd;border-left:4px solid #1a237e;color:#0d47a1;"
                        "font-size:12px;padding:10px 12px;}");
}

}  // namespace gage_rr_style
