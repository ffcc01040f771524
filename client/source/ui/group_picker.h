#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QHBoxLayout;

// The product groups of an account as a row of check boxes, one per code
// (object name "grp_<code>"); an account may hold several. Its text is the
// codes checked, comma-separated in the order of the boxes, as PRD_GRP_1
// stores them. UI thread only.
class GroupPicker : public QWidget {
  Q_OBJECT

 public:
  // codes: the boxes offered, in order.
  explicit GroupPicker(const QStringList& codes, QWidget* parent = nullptr);

  QString text() const;
  // Checks exactly the codes of a stored text (blanks and empty pieces
  // ignored); a code without a box gets one at the end.
  void set_text(const QString& prd_grp_1);

 private:
  QCheckBox* add_box(const QString& code);

  QHBoxLayout* row_ = nullptr;
  QList<QCheckBox*> boxes_;
};
