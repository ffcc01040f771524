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
  const std::optional<CharRecord>& current() const { return current_; }
  // The characteristics of the chosen product group, as the store listed them.
  const QList<CharRecord>& characteristics() const { return chars_; }
  QString product_group() const;
  QString instrument_id() const;
  bool is_auto_mode() const { return auto_mode_; }

  // Stops the session's reader (at most 2000 ms) and lets its driver go.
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

  void add_product_groups(const QStringList& groups);
  void on_group_changed();
  void fill_types();  // the type combo from the characteristics loaded
  void on_type_changed();
  void on_char_changed();
  void on_instrument_changed();
  void on_mode_clicked(int id);

  void test_connection();
  void set_conn_status(ConnStatus status, const QString& tooltip = QString());
  QString driver_key() const;
  void apply_mode_setting();
  void force_manual_for_weight_ref();
  // The note beside the mode buttons; verdict: warn, ok, weight or none (grey).
  void set_mode_note(const QString& text, const char* verdict);
  void update_char_info();
  const std::shared_ptr<BaseDriver>& driver() const;

  InstrumentSession& session_;
  RequestTicket chars_request_;  // the characteristics of the chosen group
  QList<CharRecord> chars_;
  std::optional<CharRecord> current_;
  QList<InstrumentEntry> instruments_;
  bool auto_mode_ = false;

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
