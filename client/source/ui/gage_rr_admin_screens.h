#pragma once

#include "store/study_records.h"

#include <QWidget>

class GageRRFlow;
class QButtonGroup;
class QPushButton;
class QVBoxLayout;

// Step 1 of the administrator: the open studies to measure by proxy, with
// the finished ones and their results below. Asks the flow for the lists
// when made. UI thread only.
class GageRRStudyListScreen : public QWidget {
  Q_OBJECT

 public:
  explicit GageRRStudyListScreen(GageRRFlow& flow, QWidget* parent = nullptr);

 signals:
  void close_asked();

 private:
  // The rest of the screen once the lists are in (error: their failure).
  void show_lists(const QString& error);
  void choose();
  void view_results(const StudyRow& study);
  void enable_views(bool enabled);

  GageRRFlow& flow_;
  QVBoxLayout* body_ = nullptr;
  QButtonGroup* studies_ = nullptr;
  QPushButton* next_ = nullptr;
};

// Step 1-2 of the administrator: in whose name to measure the chosen study.
class GageRRProxyScreen : public QWidget {
  Q_OBJECT

 public:
  explicit GageRRProxyScreen(GageRRFlow& flow, QWidget* parent = nullptr);

 signals:
  void back_asked();

 private:
  void confirm();

  GageRRFlow& flow_;
  QButtonGroup* candidates_ = nullptr;
  QPushButton* start_ = nullptr;
};
