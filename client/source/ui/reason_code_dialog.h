#pragma once

#include "ui/ticket.h"

#include "store/ooc_records.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class StoreClient;

// The plant's lists of causes and corrective actions, for administrators
// (opened from the account window): every entry of the chosen list with its
// text, whether it is offered, and the product group it is limited to. A
// row chosen fills the form below; "저장" adds the entry or changes the one
// with that code. Entries are never deleted, only no longer offered, so
// that recorded events keep their meaning.
//
// Threads: the UI thread; the store is reached through the client.
class ReasonCodeDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ReasonCodeDialog(StoreClient& client, QWidget* parent = nullptr);

 private:
  QString _kind() const;
  void _load();
  void _show(const QList<ReasonCode>& codes);
  void _take_row();
  void _save();

  StoreClient& client_;
  QList<ReasonCode> codes_;
  RequestTicket list_;  // the newest list request

  QComboBox* cmb_kind = nullptr;
  QTableWidget* table = nullptr;
  QLabel* lbl_status = nullptr;
  QLineEdit* inp_code = nullptr;
  QLineEdit* inp_text = nullptr;
  QLineEdit* inp_group = nullptr;
  QCheckBox* chk_active = nullptr;
  QPushButton* btn_save = nullptr;
};
