/*
 * Asks the operator for the cause and action of an out-of-control sample and stores them on its
 * event. A chosen characteristic leads to _reload, which refreshes open_, announces the count and
 * decides whether _show puts an event on the form; _show then has _fill_codes load the two lists,
 * and _record sends the choice and reloads. Store work runs in lambdas that take copies, while
 * their answers change the members. Because the characteristic can change while a call is out,
 * answers compare their captured char_id with char_id_ or go through a ticket that can be dropped.
 */
#include "ui/ooc_form.h"

#include "base/log.h"
#include "store/request_ledger.h"
#include "store/store_client.h"
#include "ui/message_box.h"
#include "ui/style.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

const QString OocForm::BLOCKED_TEXT =
    QStringLiteral("조치가 입력되지 않은 측정이 있습니다.\n원인과 조치를 먼저 기록하세요.");

OocForm::OocForm(StoreClient& client, bool require_cause, QWidget* parent)
    : QFrame(parent), client_(client), require_(require_cause), events_(client, this), codes_(client, this) {
  setObjectName(QStringLiteral("ooc_form"));
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(10, 6, 10, 6);
  lay->setSpacing(4);
  lbl_event = style::label(QString(), true, 10, QStringLiteral("#e65100"), this);
  lbl_event->setObjectName(QStringLiteral("lbl_ooc_event"));
  lbl_event->setWordWrap(true);
  lay->addWidget(lbl_event);

  auto* row = new QHBoxLayout();
  row->setSpacing(6);
  const auto combo = [this](const char* name) {
    auto* c = new QComboBox(this);
    c->setObjectName(QLatin1String(name));
    c->setMinimumWidth(120);
    return c;
  };
  cmb_cause = combo("cmb_ooc_cause");
  cmb_action = combo("cmb_ooc_action");
  inp_comment = new QLineEdit(this);
  inp_comment->setObjectName(QStringLiteral("inp_ooc_comment"));
  inp_comment->setMaxLength(ooc::MAX_COMMENT);
  inp_comment->setPlaceholderText(QStringLiteral("메모 (%1자 이내, 선택)").arg(ooc::MAX_COMMENT));
  btn_record = new QPushButton(QStringLiteral("기록"), this);
  btn_record->setObjectName(QStringLiteral("btn_ooc_record"));
  style::set_look(btn_record, "success");
  btn_record->setMinimumWidth(72);
  btn_later = new QPushButton(QStringLiteral("나중에"), this);
  btn_later->setObjectName(QStringLiteral("btn_ooc_later"));
  // Without this button a required event can leave the form only by being recorded, by a reload
  // that no longer lists it, or by a change of characteristic or product group.
  btn_later->setVisible(!require_);
  row->addWidget(style::label(QStringLiteral("원인"), true, 10, QStringLiteral("#333"), this));
  row->addWidget(cmb_cause, 1);
  row->addWidget(style::label(QStringLiteral("조치"), true, 10, QStringLiteral("#333"), this));
  row->addWidget(cmb_action, 1);
  row->addWidget(inp_comment, 2);
  row->addWidget(btn_record);
  row->addWidget(btn_later);
  // The record button's look has no vertical padding: as high as the fields
  // beside it.
  btn_record->setMinimumHeight(inp_comment->sizeHint().height());
  lay->addLayout(row);
  connect(btn_record, &QPushButton::clicked, this, &OocForm::_record);
  // Only the form lets go of the event: open_ and the count stay as they are, so show_oldest can
  // bring it back.
  connect(btn_later, &QPushButton::clicked, this, [this] {
    event_.reset();
    hide();
  });
  hide();
}

std::optional<qint64> OocForm::shown_event() const {
  // isVisible is also false while a parent widget is hidden, so an event counts as shown only when
  // the operator can have it on screen.
  return event_ && isVisible() ? std::optional<qint64>(event_->event_id) : std::nullopt;
}

// A repeated call with the same characteristic and group keeps the event on the form, but still
// empties open_, announces 0 and reads the list again. With no characteristic the count stays 0
// and nothing is read.
void OocForm::set_characteristic(std::optional<int> char_id, const QString& prd_grp_1) {
  if (char_id_ != char_id || prd_grp_1_ != prd_grp_1) {
    event_.reset();
    hide();
    // What was still on its way for the characteristic before stays there.
    events_.drop();
    // The cause and action lists depend on the product group, so lists asked for under the old
    // group must not fill the boxes for the new one.
    codes_.drop();
  }
  char_id_ = char_id;
  prd_grp_1_ = prd_grp_1;
  open_.clear();
  emit open_count_changed(0);
  if (char_id_) {
    _reload(std::nullopt);
  }
}

void OocForm::open_for(qint64 group_id, int char_id, const QString& kind, const QList<int>& rules) {
  if (char_id_ != char_id) {
    return;
  }
  // Made before the lambda and captured by value, so the id belongs to this one opening and not to
  // a single run of the lambda.
  const QString request = request_ledger::new_id();
  client_.call(
      this,
      [group_id, char_id, kind, rules, request](DataStore& s) {
        return s.open_event(group_id, char_id, kind, rules, request);
      },
      [this, char_id](qint64 event_id) {
        emit events_changed(char_id);
        // The operator may have moved to another characteristic meanwhile. The signal still goes
        // out with the sample's own char_id, but the form opens only if that characteristic is
        // still the current one.
        if (char_id_ == char_id) {
          _reload(event_id);
        }
      },
      [](const QString& error) {
        // The verdict stands on the alert line; the event is asked for again
        // from the status bar once it can be read.
        qCWarning(lc_ui) << "out-of-control event not opened:" << error;
      });
}

void OocForm::show_event(qint64 event_id, int char_id) {
  // The chart is read again after the save anyway, with this event on it.
  if (char_id_ == char_id) {
    _reload(event_id);
  }
}

void OocForm::show_oldest() {
  if (!open_.isEmpty()) {
    _show(open_.first());
  }
}

// The answer replaces open_ first, since the count, the search and _show all work on the new list.
// An event named by show appears only if it is still open; without show, an event on the form that
// has left the list is taken down.
void OocForm::_reload(std::optional<qint64> show, bool next) {
  if (!char_id_) {
    return;
  }
  const int id = *char_id_;
  events_.ask(
      [id](DataStore& s) { return s.load_open_events(id); },
      [this, show, next](QList<OocEvent> events) {
        open_ = events;
        emit open_count_changed(open_count());
        const auto find = [&](qint64 event_id) -> const OocEvent* {
          for (const OocEvent& e : open_) {
            if (e.event_id == event_id) {
              return &e;
            }
          }
          return nullptr;
        };
        if (show) {
          if (const OocEvent* e = find(*show)) {
            _show(*e);
          }
        } else if (event_ && isVisible() && !find(event_->event_id)) {
          // Recorded meanwhile at another station.
          event_.reset();
          hide();
        }
        // After a record the form is already hidden, so this step moves on by itself. With events
        // 7 and 9 open and 7 just recorded, the new list holds only 9 and the form comes back with
        // 9. Without require_ it stays hidden.
        if (next && require_ && !isVisible() && !open_.isEmpty()) {
          _show(open_.first());  // the next one that must be recorded
        }
      },
      [](const QString& error) { qCWarning(lc_ui) << "open out-of-control events not read:" << error; });
}

// Keeps its own copy of the event, because open_ is replaced by the next reload while the form may
// still be up.
void OocForm::_show(const OocEvent& e) {
  event_ = e;
  QString what = ooc::kind_text(e.kind);
  if (!e.rules.isEmpty()) {
    what += QStringLiteral(" (규칙 %1)").arg(ooc::rules_text(e.rules));
  }
  // The shown event is part of open_, so it is taken off: with 3 open events the line ends in "미입력
  // 2건 더", with 1 the ending is left out.
  const int others = open_count() - 1;
  lbl_event->setText(QStringLiteral("⚠ 원인과 조치를 입력하세요: %1  %2%3")
                         .arg(e.created_dt.left(16), what,
                              others > 0 ? QStringLiteral("  (미입력 %1건 더)").arg(others) : QString()));
  inp_comment->clear();
  // The boxes still hold the entries of the event before. Recording stays off until _fill_codes
  // has put in fresh lists; if they cannot be read, it stays off and the event line says why.
  btn_record->setEnabled(false);
  show();
  _fill_codes();
}

void OocForm::_fill_codes() {
  const QString group = prd_grp_1_;
  // Both lists are read in one call, so they arrive together and the button is never enabled with
  // only one box filled.
  codes_.ask(
      [group](DataStore& s) {
        return std::make_pair(s.load_reason_codes(QLatin1String(ooc::CAUSE), group),
                              s.load_reason_codes(QLatin1String(ooc::ACTION), group));
      },
      [this](std::pair<QList<ReasonCode>, QList<ReasonCode>> lists) {
        const auto fill = [](QComboBox* combo, const QList<ReasonCode>& list) {
          combo->clear();
          // The first entry carries an empty code, which _record takes as nothing chosen. Since
          // clear() comes first, each newly filled box starts on it and the operator has to
          // choose.
          combo->addItem(QStringLiteral("— 선택 —"), QString());
          for (const ReasonCode& c : list) {
            combo->addItem(QStringLiteral("%1  %2").arg(c.code, c.text), c.code);
          }
        };
        fill(cmb_cause, lists.first);
        fill(cmb_action, lists.second);
        btn_record->setEnabled(true);
      },
      [this](const QString& error) {
        lbl_event->setText(lbl_event->text() + QStringLiteral("\n원인·조치 목록을 불러오지 못했습니다: %1").arg(error));
      });
}

void OocForm::_record() {
  if (!event_) {
    return;
  }
  const QString cause = cmb_cause->currentData().toString();
  const QString action = cmb_action->currentData().toString();
  if (cause.isEmpty() || action.isEmpty()) {
    message_box::warning(window(), QStringLiteral("입력 확인"),
                         cause.isEmpty() ? QStringLiteral("원인을 선택하세요.") : QStringLiteral("조치를 선택하세요."));
    return;
  }
  // The values are copied before the call, since the form's members and fields can change while
  // the answer is out.
  const qint64 event_id = event_->event_id;
  const int char_id = event_->char_id;
  const QString comment = inp_comment->text().trimmed();
  const QString request = request_ledger::new_id();
  // Keeps a second click from sending the same event again. A failure turns the button back on
  // with the entries kept; after a success the next _show and its lists do so.
  btn_record->setEnabled(false);
  client_.call(
      this,
      [event_id, cause, action, comment, request](DataStore& s) {
        s.record_event(event_id, cause, action, comment, request);
      },
      [this, char_id] {
        event_.reset();
        hide();
        emit events_changed(char_id);
        if (char_id_ == char_id) {
          // Passing next makes the reload offer the oldest event left when recording is required.
          _reload(std::nullopt, true);
        }
      },
      [this](const QString& error) {
        btn_record->setEnabled(true);
        message_box::critical(window(), QStringLiteral("기록 실패"), error);
      });
}
