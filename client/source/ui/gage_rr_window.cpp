/*
 * Hosts the measuring steps in one modal dialog and swaps its screens as the flow reports
 * progress. The flow and the instrument belong to the dialog and live across screens, while each
 * screen is built new and thrown away when the next one comes. Flow signals choose the next
 * screen, and a screen's back and close signals return here. Every way back to the start releases
 * the instrument and restarts the flow before a new screen is built.
 */
#include "ui/gage_rr_window.h"

#include "store/store_client.h"
#include "ui/app_font.h"
#include "ui/gage_rr_admin_screens.h"
#include "ui/gage_rr_completion_screen.h"
#include "ui/gage_rr_entry_screen.h"
#include "ui/gage_rr_flow.h"
#include "ui/gage_rr_instrument.h"
#include "ui/gage_rr_look.h"
#include "ui/style.h"
#include "ui/gage_rr_measure_screen.h"
#include "ui/message_box.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace look = gage_rr_look;

namespace {

// Gives the name the status line's style is selected by. Wait leaves the switch and shares the
// final return, which also serves as the neutral fallback.
QString tone_name(GageRRFlow::Tone tone) {
  switch (tone) {
    case GageRRFlow::Tone::Busy:
      return QStringLiteral("busy");
    case GageRRFlow::Tone::Ok:
      return QStringLiteral("ok");
    case GageRRFlow::Tone::Bad:
      return QStringLiteral("bad");
    case GageRRFlow::Tone::Warn:
      return QStringLiteral("warn");
    case GageRRFlow::Tone::Wait:
      break;
  }
  return QStringLiteral("wait");
}

}  // namespace

// The order matters: build_frame() reads the flow, and the signals are connected before
// show_entry() restarts it, so nothing it emits then is missed.
GageRRWindow::GageRRWindow(StoreClient& client, const auth_manager::Session& session, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Gage R&R 측정"));
  setMinimumSize(920, 720);
  setModal(true);
  QFont f = font();
  f.setFamilies(app_font::families());
  setFont(f);
  look::apply(this);

  flow_ = new GageRRFlow(client, session, this);
  instrument_ = new GageRRInstrument(this);
  build_frame();

  connect(flow_, &GageRRFlow::proxy_offered, this, &GageRRWindow::show_proxy_choice);
  connect(flow_, &GageRRFlow::cell_ready, this, &GageRRWindow::show_cell);
  connect(flow_, &GageRRFlow::finished, this, &GageRRWindow::show_completion);
  // The box blocks, so the first screen is rebuilt only after the message has been closed.
  connect(flow_, &GageRRFlow::meta_failed, this, [this](const QString& message) {
    message_box::critical(this, QStringLiteral("오류"), QStringLiteral("스터디 메타 조회 실패:\n%1").arg(message));
    show_entry();
  });
  show_entry();
}

// Covers a dialog deleted without being closed. The instrument is a child object, and Qt deletes
// children after this body, so the pointer is still valid here.
GageRRWindow::~GageRRWindow() { instrument_->release(); }

// QDialog sends both accept() and reject() through here, so each close button drops the flow's
// work and frees the instrument before the dialog ends.
void GageRRWindow::done(int result) {
  flow_->drop();
  instrument_->release();
  QDialog::done(result);
}

// QDialog's handler calls reject() for a visible dialog, which leads to done(). The drop and the
// release can therefore run twice in one close and must stay harmless when repeated.
void GageRRWindow::closeEvent(QCloseEvent* event) {
  flow_->drop();
  instrument_->release();
  QDialog::closeEvent(event);
}

// Return and Enter act only through the widget that has them: the value
// field registers, the code field looks up, the PIN field authenticates, a
// focused button clicks. The dialog itself never turns them into a click of
// its default button, which would be "✕ 닫기" or a step run a second time
// (a new lookup resets the chosen operator). The dialog closes only through
// its close buttons.
void GageRRWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Builds the fixed frame: header, screen stack and status footer. It runs once, before the first
// show_screen(), which needs the stack.
void GageRRWindow::build_frame() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* header = new QFrame(this);
  header->setObjectName(QStringLiteral("header"));
  header->setFixedHeight(52);
  auto* hl = new QHBoxLayout(header);
  hl->setContentsMargins(20, 0, 20, 0);
  hl->addWidget(look::label(QStringLiteral("🎯 Gage R&R 측정"), "title"));
  if (flow_->admin()) {
    auto* badge = new QLabel(QStringLiteral("[ ADMIN 대리측정 ]"), header);
    badge->setObjectName(QStringLiteral("badge"));
    hl->addWidget(badge, 0, Qt::AlignVCenter);
  }
  hl->addStretch();
  const auth_manager::Session& user = flow_->user();
  hl->addWidget(look::label(QStringLiteral("👤 %1 (%2)").arg(user.user_name, user.user_id), "user"));
  auto* close = new QPushButton(QStringLiteral("✕ 닫기"), header);
  close->setObjectName(QStringLiteral("btn_close"));
  close->setFixedHeight(30);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  hl->addWidget(close);
  root->addWidget(header);

  auto* body = new QWidget(this);
  body->setObjectName(QStringLiteral("body"));
  auto* bl = new QVBoxLayout(body);
  bl->setContentsMargins(20, 18, 20, 18);
  bl->setSpacing(0);
  stack_ = new QStackedWidget(body);
  bl->addWidget(stack_);
  root->addWidget(body, 1);

  auto* footer = new QFrame(this);
  footer->setObjectName(QStringLiteral("footer"));
  footer->setFixedHeight(28);
  auto* fl = new QHBoxLayout(footer);
  fl->setContentsMargins(20, 0, 20, 0);
  // Takes the flow's present text directly, because the connection for later changes is made only
  // at the end of this method, when the label exists.
  status_ = look::label(flow_->status_text(), "status");
  status_->setObjectName(QStringLiteral("status"));
  fl->addWidget(status_);
  fl->addStretch();
  const QString route = flow_->via_relay() ? QStringLiteral("외부망 API") : QStringLiteral("내부망 직접");
  fl->addWidget(look::label(QStringLiteral("📡 %1").arg(route), "route"));
  root->addWidget(footer);

  connect(flow_, &GageRRFlow::status_changed, this, [this](const QString& text, GageRRFlow::Tone tone) {
    status_->setText(text);
    style::set_state(status_, "tone", tone_name(tone));
  });
}

void GageRRWindow::show_screen(QWidget* screen) {
  // Read before the new screen is added, since a first widget added to an empty stack becomes the
  // current one at once. On the first call this is null and the clean-up is skipped.
  QWidget* old = stack_->currentWidget();
  // The field a screen focused while it was being built keeps the focus
  // in the dialog.
  QWidget* focused = screen->focusWidget();
  stack_->addWidget(screen);
  stack_->setCurrentWidget(screen);
  if (focused != nullptr) {
    focused->setFocus();
  }
  if (old != nullptr) {
    // Out of the dialog at once: it hears no more of the flow or the
    // instrument and no search of the dialog finds its widgets.
    disconnect(flow_, nullptr, old, nullptr);
    disconnect(instrument_, nullptr, old, nullptr);
    stack_->removeWidget(old);
    // Hidden first because a widget without a parent counts as a window of its own.
    old->hide();
    old->setParent(nullptr);
    // Deletion waits for the event loop, as this may run inside a signal that the old screen
    // itself sent, such as its back button.
    old->deleteLater();
  }
}

// Common start for opening, going back and a failed lookup. The flow is restarted before the
// screen is built, so the screen does not read the previous study's state.
void GageRRWindow::show_entry() {
  instrument_->release();
  flow_->restart();
  if (flow_->admin()) {
    auto* list = new GageRRStudyListScreen(*flow_);
    connect(list, &GageRRStudyListScreen::close_asked, this, &QDialog::reject);
    show_screen(list);
  } else {
    show_screen(new GageRREntryScreen(*flow_));
  }
}

void GageRRWindow::show_proxy_choice() {
  auto* proxy = new GageRRProxyScreen(*flow_);
  connect(proxy, &GageRRProxyScreen::back_asked, this, &GageRRWindow::show_entry);
  show_screen(proxy);
}

// The new screen is in place before a read starts, so the reading lands in its field and not in
// the one just registered. A cell that arrives without a registration starts no read here.
void GageRRWindow::show_cell(bool after_registration) {
  auto* measure = new GageRRMeasureScreen(*flow_, *instrument_);
  connect(measure, &GageRRMeasureScreen::back_asked, this, &GageRRWindow::show_entry);
  show_screen(measure);
  if (after_registration) {
    instrument_->start_read();  // the next value for the next cell
  }
}

// No reading is wanted any more, so the instrument is released before the screen appears. Closing
// from here accepts the dialog, while the header's close button rejects it.
void GageRRWindow::show_completion() {
  instrument_->release();
  auto* done = new GageRRCompletionScreen(*flow_);
  connect(done, &GageRRCompletionScreen::back_asked, this, &GageRRWindow::show_entry);
  connect(done, &GageRRCompletionScreen::close_asked, this, &QDialog::accept);
  show_screen(done);
}
