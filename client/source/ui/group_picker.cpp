/*
 * Turns a comma-separated list of codes into a row of check boxes and back. The constructor and
 * set_text both grow the row through add_box, which keeps boxes_ in the row's order; text() relies
 * on that order.
 */
#include "ui/group_picker.h"

#include "ui/style.h"

#include <QCheckBox>
#include <QHBoxLayout>

GroupPicker::GroupPicker(const QStringList& codes, QWidget* parent) : QWidget(parent) {
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(8);
  row_->addStretch();
  for (const QString& code : codes) {
    add_box(code);
  }
}

QCheckBox* GroupPicker::add_box(const QString& code) {
  auto* box = new QCheckBox(code, this);
  box->setObjectName(QStringLiteral("grp_%1").arg(code));
  box->setFont(style::font(10));
  row_->insertWidget(static_cast<int>(boxes_.size()), box);  // before the stretch
  boxes_.append(box);
  return box;
}

QString GroupPicker::text() const {
  QStringList checked;
  for (const QCheckBox* box : boxes_) {
    if (box->isChecked()) {
      checked.append(box->text());
    }
  }
  return checked.join(QLatin1Char(','));
}

// With boxes A and B, "B, C,,B" gives wanted B and C: A is unchecked, B is checked and removed
// from wanted, and the leftover C gets a new checked box. That box stays for later texts.
void GroupPicker::set_text(const QString& prd_grp_1) {
  QStringList wanted;
  for (const QString& piece : prd_grp_1.split(QLatin1Char(','))) {
    if (!piece.trimmed().isEmpty()) {
      wanted.append(piece.trimmed());
    }
  }
  wanted.removeDuplicates();
  for (QCheckBox* box : boxes_) {
    box->setChecked(wanted.removeAll(box->text()) > 0);
  }
  for (const QString& code : wanted) {
    add_box(code)->setChecked(true);
  }
}
