#pragma once

#include <QWidget>

class GageRRFlow;

// The end of step 2: the share done, back to step 1 or close.
class GageRRCompletionScreen : public QWidget {
  Q_OBJECT

 public:
  explicit GageRRCompletionScreen(const GageRRFlow& flow, QWidget* parent = nullptr);

 signals:
  void back_asked();
  void close_asked();
};
