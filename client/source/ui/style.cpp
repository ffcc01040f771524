#include "ui/style.h"

#include "ui/app_font.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>

// The images of ui.qrc live in this static library: registered explicitly,
// or the linker may leave them out. (Not possible inside a namespace.)
static void register_ui_resources() { Q_INIT_RESOURCE(ui); }

namespace style {

const QString BTN_SUCCESS = QStringLiteral(
    "QPushButton{background:#2e7d32;color:white;font-weight:bold;font-size:12px;"
    "border:none;border-radius:5px;padding:0 10px;}"
    "QPushButton:hover{background:#1b5e20;}"
    "QPushButton:disabled{background:#b0bec5;color:#777;}");

const QString BTN_PRIMARY = QStringLiteral(
    "QPushButton{background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #0073b7,stop:1 #00a5e4);"
    "color:white;font-size:12px;border:none;border-radius:5px;padding:0 8px;}"
    "QPushButton:hover{background:#005fa3;}"
    "QPushButton:disabled{background:#b0bec5;}");

const QString BTN_DANGER = QStringLiteral(
    "QPushButton{background:#c62828;color:white;font-weight:bold;font-size:12px;"
    "border:none;border-radius:5px;padding:0 10px;}"
    "QPushButton:hover{background:#b71c1c;}"
    "QPushButton:disabled{background:#b0bec5;}");

const QString _INP_STYLE = QStringLiteral(
    "QLineEdit{background:white;border:1px solid #ccc;border-radius:4px;font-size:12px;"
    "color:#222;padding:0 8px;}"
    "QLineEdit:focus{border:1px solid #00a5e4;}"
    "QLineEdit:disabled{background:#f5f5f5;color:#aaa;}");

const QString _CMB_STYLE = QStringLiteral(
    "QComboBox{background:white;border:1px solid #ccc;border-radius:4px;font-size:12px;"
    "color:#222;padding:0 8px;}"
    "QComboBox:focus{border:1px solid #00a5e4;}"
    "QComboBox:disabled{background:#f5f5f5;color:#aaa;}"
    "QComboBox::drop-down{subcontrol-origin:padding;subcontrol-position:center right;"
    "width:22px;border:none;}"
    "QComboBox::down-arrow{image:url(:/ui/arrow_down.xpm);width:10px;height:6px;}"
    "QComboBox QAbstractItemView{background:white;color:#222;"
    "selection-background-color:#e3f2fd;selection-color:#222;}");

const QString _RB_STYLE = QStringLiteral(
    "QRadioButton{color:#222;font-size:11px;}"
    "QRadioButton::indicator{width:14px;height:14px;}"
    "QRadioButton:disabled{color:#aaa;}");

const QString _SPIN_STYLE = QStringLiteral(
    "QSpinBox{background:white;border:1px solid #ccc;font-size:11px;color:#222;padding-right:18px;}"
    "QSpinBox::up-button{subcontrol-origin:border;subcontrol-position:top right;width:16px;"
    "border-left:1px solid #ccc;border-bottom:1px solid #e0e0e0;background:#f5f5f5;}"
    "QSpinBox::down-button{subcontrol-origin:border;subcontrol-position:bottom right;width:16px;"
    "border-left:1px solid #ccc;background:#f5f5f5;}"
    "QSpinBox::up-arrow{image:url(:/ui/arrow_up.xpm);width:8px;height:5px;}"
    "QSpinBox::down-arrow{image:url(:/ui/arrow_down.xpm);width:8px;height:5px;}");

void init_resources() {
  static const bool once = (register_ui_resources(), true);
  (void)once;
}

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
  label->setStyleSheet(QStringLiteral("color:%1;").arg(color));
  return label;
}

QLineEdit* _make_input(const QString& placeholder, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setPlaceholderText(placeholder);
  edit->setFixedHeight(30);
  edit->setStyleSheet(_INP_STYLE);
  return edit;
}

QWidget* make_separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::NoFrame);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background:#ddd;"));
  return line;
}

}  // namespace style
