#pragma once

#include "drivers/base_driver.h"
#include "store/records.h"
#include "ui/run_context.h"
#include "ui/ticket.h"

#include <QGroupBox>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class InstrumentSession;
class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

// The main window's five-step selection chain, a panel of its own ("측정
// 설정"): product group, characteristic type, characteristic, instrument
// and mode, the instrument's connection test with its status light, the
// note beside the mode buttons and the line with the chosen
// characteristic's limits.
//
// It loads the characteristics of the chosen product group itself (the
// newest request keeps its ticket; an answer for a group chosen before is
// dropped) and works the connection test on the window's instrument
// session. What the window rebuilds it announces: a new product group or
// type clears the choice (selection_reset), a characteristic chosen or
// dropped (characteristic_changed), a mode that asks for another input
// layout (mode_changed). UI thread only.
class SelectionChain : public QGroupBox {
  Q_OBJECT

 public:
  // Driver keys with which AUTO may be chosen; any other key is manual only.
  // Taken from the rows of the instrument registry.
  static const QStringList AUTO_SUPPORTED_DRIVERS;

  // Offers the operator's product groups (an administrator's come from the
  // store's master); the test connects through session, which outlives it.
  SelectionChain(const RunContext& run, InstrumentSession& session, QWidget* parent);

  // The characteristic chosen, or none.
  const std::optional<CharRecord>& current() const { return _cur_char; }
  // The characteristics of the chosen product group, as the store listed them.
  const QList<CharRecord>& characteristics() const { return _chars; }
  QString product_group() const;
  QString instrument_id() const;
  bool is_auto_mode() const { return _is_auto_mode; }

  // Stops the session's reader (at most 2000 ms) and lets its driver go:
  // what the window does when it closes, logs out or ends.
  void release_instrument();

 signals:
  // Another product group or type: no characteristic is chosen.
  void selection_reset();
  // A characteristic was chosen, or the placeholder (current() tells).
  void characteristic_changed();
  // The input layout must follow another mode (is_auto_mode()).
  void mode_changed();

 private:
  enum class ConnStatus { Connected, Failed, Untested };

  void _add_product_groups(const QStringList& groups);
  void _on_prd_changed();
  void _fill_types();  // the type combo from the characteristics loaded
  void _on_type_changed();
  void _on_char_changed();
  void _on_inst_changed();
  void _on_mode_changed(int id);

  void _do_connection_test();
  void _disconnect_driver();
  void _set_conn_status(ConnStatus status, const QString& tooltip = QString());
  QString _cur_driver_key() const;
  void _apply_mode_setting();
  void _force_manual_for_weight_ref();
  // The note beside the mode buttons; verdict: warn, ok, weight or none (grey).
  void _set_mode_note(const QString& text, const char* verdict);
  void _update_char_info();
  const std::shared_ptr<BaseDriver>& driver() const;

  InstrumentSession& session_;
  RequestTicket chars_request_;  // the characteristics of the chosen group
  QList<CharRecord> _chars;
  std::optional<CharRecord> _cur_char;
  QList<InstrumentEntry> instruments_;
  bool _is_auto_mode = false;

  QComboBox* cmb_prd = nullptr;
  QComboBox* cmb_type = nullptr;
  QComboBox* cmb_char = nullptr;
  QComboBox* cmb_inst = nullptr;
  QPushButton* btn_conn_test = nullptr;
  QLabel* lbl_conn_status = nullptr;
  QButtonGroup* mode_group_ = nullptr;
  QRadioButton* rb_auto = nullptr;
  QRadioButton* rb_manual = nullptr;
  QLabel* lbl_mode_note = nullptr;
  QLabel* lbl_char_info = nullptr;
};
