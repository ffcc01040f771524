/*
 * Gives the console test programs their shared start: instruments_path() reads the command line,
 * then pick_entry() searches that file for the wanted driver and falls back to a made-up entry, so
 * a program can run without a matching one. Messages go through say().
 */
#include "console_common.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <iostream>

#include "base/app_paths.h"
#include "drivers/driver_manager.h"

namespace console {

// endl flushes, so the text is visible before a slow device call.
void say(const QString& text) { std::cout << text.toStdString() << std::endl; }

QString instruments_path(QCoreApplication& app, const QString& description) {
  QCommandLineParser args;
  args.setApplicationDescription(description);
  args.addHelpOption();
  args.addOption(
      {QStringLiteral("instruments"), QStringLiteral("읽을 instruments.json"), QStringLiteral("FILE")});
  // Declared so that the parser accepts it; its value is not used here.
  args.addOption({QStringLiteral("config-dir"), QStringLiteral("설정 폴더"), QStringLiteral("DIR")});
  // Ends the program itself on --help or an unknown option.
  args.process(app);
  return args.isSet(QStringLiteral("instruments")) ? args.value(QStringLiteral("instruments"))
                                                   : app_paths::instruments_json_path();
}

InstrumentEntry pick_entry(const QString& path, const QString& driver_key, const QJsonObject& fallback_blocks,
                           const QString& fallback_text) {
  for (const InstrumentEntry& e : driver_manager::load_instruments(path)) {
    if (e.driver() == driver_key) {
      say(QStringLiteral("장비: %1 (%2)").arg(e.name(), e.instrument_id()));
      return e;
    }
  }
  say(QStringLiteral("경고: %1 에 %2 장비가 없습니다. %3").arg(path, driver_key, fallback_text));
  InstrumentEntry fallback;
  fallback.json = fallback_blocks;
  // Inserted after the blocks, so these two keys win over the same keys in them.
  fallback.json.insert(QStringLiteral("instrument_id"), QStringLiteral("CONSOLE"));
  fallback.json.insert(QStringLiteral("driver"), driver_key);
  return fallback;
}

}  // namespace console
