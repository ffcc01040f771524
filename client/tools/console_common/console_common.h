#pragma once

#include <QJsonObject>
#include <QString>

#include "drivers/base_driver.h"

class QCoreApplication;

// The command line and the instrument choice of the console test programs.
namespace console {

void say(const QString& text);

// Parses --instruments FILE and --config-dir DIR (with --help showing
// `description`) and returns the instruments.json to read.
QString instruments_path(QCoreApplication& app, const QString& description);

// The first entry of `path` with the driver key, announced on the console;
// otherwise a console entry of that driver with the given blocks, after a
// warning that names the file and `fallback_text`.
InstrumentEntry pick_entry(const QString& path, const QString& driver_key, const QJsonObject& fallback_blocks,
                           const QString& fallback_text);

}  // namespace console
