#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <optional>

// One sample kept at the station while the route could not be reached.
struct OutboxEntry {
  qint64 seq = 0;  // order of measurement
  QString request_id;
  int char_id = 0;
  QString prd_grp_1;
  QString worker_id;
  QVariantList values;
  QString lot_no;  // empty: drawn when the sample is stored
  QString memo;
  QString measured_at;  // station time, YYYY-MM-DD HH:MM:SS
  double rep_val = 0.0;
  QString reason;  // why the server refused it for good (refused entries only)
};

// The station's outbox: a SQLite file of its own in the operator's data
// folder (mode 0600), holding samples in the order they were measured until
// they are stored, and those the server refused for good with the reason.
// Every change is committed with a full sync before it returns, so what the
// operator was told is kept survives a crash or a power cut.
//
// Threads: made, used and destroyed on one thread (the store's worker).
class Outbox {
 public:
  // Opens the file, creating it (and its folders, 0700) when missing.
  // Throws SpcError.
  explicit Outbox(const QString& path);
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // <the application's local data folder>/outbox.sqlite, or
  // outbox_test.sqlite for the _TEST tables: the folder is the operator's
  // own (AppLocalDataLocation) under a name that does not change with the
  // program's version.
  static QString default_path(bool test_mode);

  const QString& path() const { return path_; }

  // Appends a sample; returns its seq. Throws SpcError.
  qint64 add(const OutboxEntry& entry);
  // Samples waiting, oldest first.
  QList<OutboxEntry> queued() const;
  // Refused samples with their reasons, oldest first.
  QList<OutboxEntry> refused() const;
  int queued_count() const;
  int refused_count() const;
  // A waiting sample was stored: it leaves the outbox.
  void remove(qint64 seq);
  // A waiting sample was refused for good: it moves to the refused list.
  void refuse(qint64 seq, const QString& reason);

  // Entries as CSV (UTF-8 with BOM, for spreadsheet programs), one line per
  // sample with its reason.
  static QByteArray csv(const QList<OutboxEntry>& entries);

 private:
  QList<OutboxEntry> select(const QString& state) const;
  int count(const QString& state) const;
  QSqlDatabase db() const;

  QString path_;
  QString name_;
};
